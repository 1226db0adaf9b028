/*
 * Writes a desktop entry that launches this executable for URLs of the application's scheme and
 * makes it the default handler. install renders the text and compares it with any file already
 * present. Only when they differ does it write the text through a temporary file and a rename,
 * then ask GIO to set the default for x-scheme-handler/<scheme>.
 */
#include "framework/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fw::desktop_entry {
namespace {

std::filesystem::path data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty XDG_DATA_HOME counts as unset; without HOME the base falls back to /tmp.
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".local" / "share";
}

// One argument of Exec: quoted when it holds reserved characters, with "%" doubled.
std::string exec_arg(const std::string& s) {
  // Example: /opt/a$b is quoted and its '$' gets one backslash, which the second pass doubles, so
  // the file holds the path in double quotes with two backslashes before '$'.
  bool quote = s.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out;
  for (char c : s) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out = "\"" + out + "\"";
  // The file format escapes backslashes once more.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string render(const std::string& name, const std::filesystem::path& exe, const std::string& scheme) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + name + "\n";
  text += "Exec=" + exec_arg(exe.string()) + " %u\n";
  text += "Terminal=false\n";
  text += "Categories=Development;\n";
  text += "MimeType=x-scheme-handler/" + scheme + ";\n";
  return text;
}

korvane::Result<std::filesystem::path> install(const std::string& identifier, const std::string& name,
                                               const std::string& scheme) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return korvane::fail("cannot find the executable: " + ec.message());
  auto dir = data_home() / "applications";
  auto file = dir / (identifier + ".desktop");
  auto text = render(name, exe, scheme);
  {
    std::ifstream in(file);
    std::stringstream ss;
    if (in) {
      ss << in.rdbuf();
      // An identical file ends the call here, so the default handler is set only when the entry
      // was written.
      if (ss.str() == text) return file;
    }
  }
  std::filesystem::create_directories(dir, ec);
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!out) return korvane::fail("cannot write " + tmp.string());
  }
  // The rename swaps in the complete text in one step, so a reader of the entry never sees it half
  // written.
  std::filesystem::rename(tmp, file, ec);
  if (ec) return korvane::fail("cannot write " + file.string() + ": " + ec.message());
  // When GIO cannot load the new file, no default is set and the path is still returned.
  if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str())) {
    GError* err = nullptr;
    auto type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &err)) {
      std::string msg = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      g_object_unref(info);
      return korvane::fail("cannot make " + file.string() + " the handler of " + type + ": " + msg);
    }
    g_object_unref(info);
  }
  return file;
}

}  // namespace fw::desktop_entry
