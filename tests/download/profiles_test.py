"""The three profile commands through the test host: create, list order, delete and
every refusal."""

import json
import os
import sys
import unittest
import uuid

import support

HOST_BINARY = os.environ.get("KORVANE_TEST_HOST", "")


class ProfilesTest(unittest.TestCase):
    def setUp(self):
        self.h = support.Host(HOST_BINARY, support.tempdir())
        self.addCleanup(self.h.close)
        self.base = os.path.join(self.h.data_dir, "browser-profiles")

    def write_profile(self, name, created_at, last_used=None, dir_name=None):
        pid = dir_name or str(uuid.uuid4())
        d = os.path.join(self.base, pid)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "profile-metadata.json"), "w") as f:
            json.dump({"name": name, "description": None, "created_at": created_at, "last_used": last_used}, f)
        return pid

    def test_create_list_delete(self):
        self.assertEqual(self.h.ok("list_browser_profiles"), [])
        self.assertIn("Found 0 browser profiles", self.h.log_text("Found 0 browser profiles"))
        created = self.h.ok("create_browser_profile", {"name": " Shop ", "description": ""})
        self.assertEqual(list(created.keys()), ["id", "name", "description", "created_at", "last_used"])
        self.assertEqual(str(uuid.UUID(created["id"])), created["id"])
        self.assertEqual((created["name"], created["description"], created["last_used"]), (" Shop ", "", None))
        with open(os.path.join(self.base, created["id"], "profile-metadata.json")) as f:
            text = f.read()
        self.assertEqual(text, '{\n  "name": " Shop ",\n  "description": "",\n  "created_at": %d,\n'
                               '  "last_used": null\n}' % created["created_at"])
        plain = self.h.ok("create_browser_profile", {"name": "Plain"})
        self.assertIsNone(plain["description"])
        listed = self.h.ok("list_browser_profiles")
        self.assertEqual(sorted(p["id"] for p in listed), sorted([created["id"], plain["id"]]))
        self.assertIn("Command: create_browser_profile -  Shop ", self.h.log_text("Command: create_browser_profile -  Shop "))

        self.assertIsNone(self.h.ok("delete_browser_profile", {"profileId": created["id"]}))
        self.assertFalse(os.path.exists(os.path.join(self.base, created["id"])))
        self.assertEqual([p["id"] for p in self.h.ok("list_browser_profiles")], [plain["id"]])
        self.assertIn("Deleted browser profile: " + created["id"], self.h.log_text("Deleted browser profile: " + created["id"]))

    def test_list_order_and_skipped_entries(self):
        used_100 = self.write_profile("used-100", 10, 100)
        new_50 = self.write_profile("new-50", 50)
        used_200 = self.write_profile("used-200", 20, 200)
        new_300 = self.write_profile("new-300", 300)
        # Not listed: no metadata, "{}" (parse warning), a plain file.
        os.makedirs(os.path.join(self.base, "empty-dir"))
        broken = os.path.join(self.base, "broken")
        os.makedirs(broken)
        with open(os.path.join(broken, "profile-metadata.json"), "w") as f:
            f.write("{}")
        with open(os.path.join(self.base, "stray-file"), "w") as f:
            f.write("x")
        odd = self.write_profile("not-a-uuid-dir", 1, dir_name="hand-made")
        listed = self.h.ok("list_browser_profiles")
        self.assertEqual([p["id"] for p in listed], [used_200, used_100, new_300, new_50, odd])
        self.assertIn('Failed to parse metadata for "%s": missing field `name`' % broken, self.h.log_text('Failed to parse metadata for "%s": missing field `name`' % broken))

    def test_refusals(self):
        existing = self.h.ok("create_browser_profile", {"name": "x"})["id"]
        missing = str(uuid.uuid4())
        cases = [
            ("create_browser_profile", {"name": "   "}, "Profile name cannot be empty"),
            ("create_browser_profile", {"name": "\u3000\t"}, "Profile name cannot be empty"),
            ("create_browser_profile", {"name": "n" * 101}, "Profile name is too long (max 100 characters)"),
            ("create_browser_profile", {"name": "ok", "description": "d" * 501},
             "Profile description is too long (max 500 characters)"),
            ("delete_browser_profile", {"profileId": "../" + existing}, "Invalid profile ID format"),
            ("delete_browser_profile", {"profileId": existing + "/x"}, "Invalid profile ID format"),
            ("delete_browser_profile", {"profileId": ".."}, "Invalid profile ID format"),
            ("delete_browser_profile", {"profileId": missing}, f"Profile {missing} does not exist"),
            ("delete_browser_profile", {"profileId": missing.upper()}, f"Profile {missing.upper()} does not exist"),
        ]
        for cmd, args, text in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.h.err(cmd, args), text)
        self.assertTrue(os.path.isdir(os.path.join(self.base, existing)))

    def test_limits_count_characters(self):
        cases = [
            {"name": "n" * 100},
            {"name": "é" * 100},  # 200 bytes, 100 characters
            {"name": "x", "description": "ü" * 500},
        ]
        for args in cases:
            with self.subTest(args=args):
                created = self.h.ok("create_browser_profile", args)
                self.assertEqual(created["name"], args["name"])
        self.assertEqual(self.h.err("create_browser_profile", {"name": "é" * 101}),
                         "Profile name is too long (max 100 characters)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].startswith("--host="):
        HOST_BINARY = sys.argv.pop(1).split("=", 1)[1]
    unittest.main()
