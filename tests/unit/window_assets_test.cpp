// Asset resolution, the completed security policy and the built-in context.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "framework/assets.hpp"
#include "framework/embedded.hpp"
#include "shell/app_context.hpp"

namespace {

using namespace fw;

// Compresses text with Brotli at quality 5 and window 22 so fixture bodies are stored the way the
// table reads them. The buffer starts at the encoder's worst-case size plus slack. size goes in as
// that capacity and comes back as the bytes written, and the string is then trimmed to it.
std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small exported site: pages, a route page, the not-found page with an inline style.
class AssetTableTest : public ::testing::Test {
 protected:
  // One fixture file: its table key, MIME type, uncompressed text and the hash sources the policy
  // should list for it.
  struct File {
    std::string key, mime, text;
    std::vector<std::string_view> hashes;
  };
  // Rebuilds the table from nothing, with entries in key order. Each entry holds views into files_
  // and bodies_, so both are refilled before the new table is placed and must not change until the
  // next build. A file with no hashes passes a null pointer with count zero.
  void build(std::vector<File> files) {
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    files_ = std::move(files);
    bodies_.clear();
    for (const auto& f : files_) bodies_.push_back(brotli(f.text));
    entries_.clear();
    for (std::size_t i = 0; i < files_.size(); ++i)
      entries_.push_back({files_[i].key, files_[i].mime, bodies_[i], files_[i].text.size(),
                          files_[i].hashes.empty() ? nullptr : files_[i].hashes.data(), files_[i].hashes.size()});
    // data_ points at the entries and at both global hashes; the last field keeps its default.
    // emplace destroys any earlier table, which is what lets a test call build again after SetUp.
    data_ = {entries_.data(), entries_.size(), globals_, 2, {}};
    table_.emplace(data_);
  }
  void SetUp() override {
    // The set covers every resolution rule: a root page, nested index pages for route paths, a 404
    // page holding two style nonce placeholders, a mixed-case key and a plain script.
    build({{"/index.html", "text/html", "<html>root</html>", {kEmpty}},
           {"/projects/index.html", "text/html", "<html>projects</html>", {kEmpty, kInline}},
           {"/flows/details/index.html", "text/html", "<html>details</html>", {}},
           {"/404.html", "text/html",
            "<style nonce=\"__KORVANE_STYLE_NONCE__\">a{}</style><style nonce=\"__KORVANE_STYLE_NONCE__\">b{}</style>",
            {}},
           {"/logo.svg", "image/svg+xml", "<svg/>", {}},
           {"/Caps.txt", "text/plain", "caps", {}},
           {"/assets/a.js", "text/javascript", "console.log(1)", {}}});
  }
  static constexpr std::string_view kEmpty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  static constexpr std::string_view kInline = "'sha256-inline'";
  // Global hashes go into every HTML page's script-src ahead of that page's own hashes, in this
  // order.
  std::string_view globals_[2] = {"'sha256-g1'", "'sha256-g2'"};
  std::vector<File> files_;
  std::vector<std::string> bodies_;
  std::vector<embedded::Asset> entries_;
  embedded::Assets data_{};
  // Held in an optional because it can only be built from data_, which build fills first.
  std::optional<assets::AssetTable> table_;
};

// Each row traces one rule. Query and fragment are dropped, and percent escapes are decoded before
// lookup, so an encoded slash finds the nested page. A trailing slash or bare directory maps to
// its index.html, and "/404" gains ".html". Anything still unmatched falls back to the root page.
TEST_F(AssetTableTest, ResolvesRequestPathsInOrder) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/projects", "/projects/index.html"},
      {"/projects/", "/projects/index.html"},
      {"/flows/details?x=1", "/flows/details/index.html"},
      {"/flows/details/?x=1#top", "/flows/details/index.html"},
      {"/flows%2Fdetails", "/flows/details/index.html"},
      {"/404", "/404.html"},
      {"/logo.svg", "/logo.svg"},
      {"/assets/a.js", "/assets/a.js"},
      {"/no/such/page", "/index.html"},   // a missing path serves the root page
      {"/caps.txt", "/index.html"},       // keys match with letter case
      {"/%ff%fe", "/index.html"},         // invalid UTF-8 is replaced, then not found
      {"/../index.html", "/index.html"},  // no file lies outside the table
  };
  for (const auto& [path, key] : cases) {
    auto r = assets::resolve_key(*table_, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(*r, key) << path;
  }
}

// With no root page there is no fallback. The error repeats the request path exactly as given,
// query included, while existing keys still resolve.
TEST_F(AssetTableTest, WithoutRootPageAMissingPathIsNotFound) {
  build({{"/logo.svg", "image/svg+xml", "<svg/>", {}}});
  auto r = assets::resolve_key(*table_, "/nope?x=1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /nope?x=1");
  EXPECT_TRUE(assets::resolve_key(*table_, "/logo.svg"));
}

// For the projects page, script-src keeps its sources and then gains both globals followed by the
// page's two hashes. style-src stays as it was because the page has no nonce placeholders. A
// script response carries no policy at all.
TEST_F(AssetTableTest, HtmlGetsPolicyWithHashesScriptsDoNot) {
  const std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline';";
  auto page = assets::answer(*table_, policy, "/projects/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<html>projects</html>");
  EXPECT_EQ(page->mime, "text/html");
  ASSERT_TRUE(page->csp);
  EXPECT_EQ(*page->csp, "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-g1' 'sha256-g2' " +
                            std::string(kEmpty) + " 'sha256-inline'; style-src 'self' 'unsafe-inline';");
  auto script = assets::answer(*table_, policy, "/assets/a.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "console.log(1)");
  EXPECT_FALSE(script->csp);
}

// Each placeholder in the 404 page is replaced by its own digits-only nonce. Over two responses
// all four nonces must differ, which the seen set checks across iterations.
TEST_F(AssetTableTest, EveryStylePlaceholderGetsAFreshNonce) {
  const std::string policy = "script-src 'self'; style-src 'unsafe-inline';";
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto r = assets::answer(*table_, policy, "/404");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("__KORVANE_STYLE_NONCE__"), std::string::npos);
    std::regex nonce_re("nonce=\"([0-9]+)\"");
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(r->body.begin(), r->body.end(), nonce_re), end; it != end; ++it)
      nonces.push_back((*it)[1]);
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_NE(nonces[0], nonces[1]);
    // 'self' is added to style-src before the nonces.
    EXPECT_NE(r->csp->find("style-src 'unsafe-inline' 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "';"),
              std::string::npos)
        << *r->csp;
    for (auto& n : nonces) EXPECT_TRUE(seen.insert(n).second) << "nonce repeated across responses";
  }
}

TEST(CompleteCsp, AddsSourcesOnlyWhereReceived) {
  struct Case {
    std::string policy;
    std::vector<std::string> nonces;
    std::vector<std::string_view> hashes;
    std::string expected;
  };
  // The first row receives nothing and comes back unchanged. In the second, hashes join script-src
  // after an added 'self', the nonce joins style-src as 'nonce-7', and the 'self' already in
  // style-src is not repeated. The third shows a missing script-src appended at the end. An empty
  // policy gains only style-src.
  const Case cases[] = {
      {"default-src 'self'; img-src data:;", {}, {}, "default-src 'self'; img-src data:;"},
      {"script-src 'unsafe-inline'; style-src 'self';", {"7"}, {"'sha256-a'"},
       "script-src 'unsafe-inline' 'self' 'sha256-a'; style-src 'self' 'nonce-7';"},
      // A directive that is missing is added; spacing is normalised.
      {"default-src  'self' ;img-src *", {}, {"'sha256-a'", "'sha256-b'"},
       "default-src 'self'; img-src *; script-src 'self' 'sha256-a' 'sha256-b';"},
      {"", {"1", "2"}, {}, "style-src 'self' 'nonce-1' 'nonce-2';"},
  };
  for (const auto& c : cases) EXPECT_EQ(assets::complete_csp(c.policy, c.nonces, c.hashes), c.expected) << c.policy;
}

// Eight semicolons together with the trailing "form-action 'self';" mean exactly eight directives,
// each closed by a semicolon. Apart from the policy, the expected counts and sizes are those of
// the built configuration.
TEST(BuiltContext, PolicyAndPermissionsAsConfigured) {
  auto ctx = build_app_context();
  EXPECT_EQ(ctx.product_name, "Korvane QA Platform");
  EXPECT_EQ(ctx.version, "3.0.3");
  EXPECT_TRUE(ctx.identifier.ends_with(".desktop"));
  EXPECT_TRUE(ctx.csp.starts_with("default-src 'self' ipc: http://ipc.localhost; script-src 'self' 'unsafe-inline'"));
  EXPECT_TRUE(ctx.csp.ends_with("form-action 'self';"));
  EXPECT_EQ(std::count(ctx.csp.begin(), ctx.csp.end(), ';'), 8);
  EXPECT_EQ(ctx.csp.find("unsafe-eval"), std::string::npos);
  ASSERT_TRUE(ctx.authority);
  EXPECT_EQ(ctx.authority->allowed_count(), 151u);
  EXPECT_EQ(ctx.permissions["scopes"].size(), 5u);
  auto w = ctx.config["app"]["windows"];
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["label"], "main");
  EXPECT_EQ(w[0]["width"], 1600);
  EXPECT_EQ(w[0]["minHeight"], 800);
  EXPECT_EQ(ctx.config["plugins"]["deep-link"]["desktop"]["schemes"], fw::json::array({"korvane"}));
  EXPECT_EQ(ctx.config["plugins"]["updater"]["pubkey"].get<std::string>().size(), 152u);
  // The embedded table always has a root page, with its hashes.
  assets::AssetTable table(embedded::assets());
  ASSERT_TRUE(table.find("/index.html"));
  EXPECT_GE(table.csp_hashes("/index.html").size(), 1u);
}

}  // namespace
