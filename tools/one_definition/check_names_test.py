#!/usr/bin/env python3
"""The one-definition check on small trees: what it must find and what it
must leave alone."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_names  # noqa: E402


class CheckNamesTest(unittest.TestCase):
    def findings(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(textwrap.dedent(text))
            return check_names.find_duplicates(root)

    def test_finds_a_name_defined_twice_in_one_namespace(self):
        # Each pair is one name in one namespace, however it is spelled.
        cases = {
            "constants of two values": (
                "namespace a::b {\ninline constexpr std::string_view kLog = \"core.log\";\n}\n",
                "namespace a {\nnamespace b {\n// kLog\ninline constexpr std::string_view kLog"
                " = \"kavo-core.log\";\n}\n}\n"),
            "constants of one value": (
                "namespace a { inline constexpr int kPort = 1; }\n",
                "namespace a { constexpr int kPort{1}; }\n"),
            "an array and a braced table": (
                "namespace a { inline constexpr const char* kNames[] = {\"x\", \"y\"}; }\n",
                "namespace a { template <typename T> inline constexpr T kNames = T{}; }\n"),
            "two classes": (
                "namespace a {\nclass Subscription {\n public:\n  void f() {}\n};\n}\n",
                "namespace a {\nQ_DECLARE_METATYPE(X)\nstruct [[nodiscard]] Subscription final"
                " : public Base<int> {\n  int x = 1;\n};\n}\n"),
            "a class and an alias": (
                "namespace a { enum class Mode : int { kA = 1 }; }\n",
                "namespace a { using Mode = int; }\n"),
        }
        for what, (first, second) in cases.items():
            with self.subTest(what):
                findings = self.findings({"runner/x/one.h": first, "app/y/two.h": second})
                self.assertEqual(len(findings), 1, findings)
                self.assertIn("is defined 2 times: app/y/two.h:", findings[0])
                self.assertIn("runner/x/one.h:", findings[0])
        # A class a source defines where other units see it counts too.
        findings = self.findings({
            "app/x/one.h": "namespace a { struct Row { int x; }; }\n",
            "app/x/two.cpp": "namespace a {\nstruct Row {\n  double y;\n};\n}\n"})
        self.assertEqual(findings,
                         ["a::Row is defined 2 times: app/x/one.h:1 (type), app/x/two.cpp:2 (type)"])

    def test_leaves_alone_what_is_no_second_definition(self):
        files = {
            "app/x/one.h": """\
                #define ONE { /* "}" */
                namespace a {
                struct Row;  // declared here, defined below
                struct Row { int x = 1; };
                void f(int n = 1);
                void f(const char* s) { const int kPort = 2; (void)s; }
                inline int g() { return '{' + 1'000; }
                template <> struct std::hash<Row> { int y = 0; };
                extern const int kShared;
                struct Outer { static constexpr int kPort = 3; };
                const int Outer::kPort;
                namespace b = c;
                const char* kText = R"x(namespace a { int kPort = 4; })x";
                }  // namespace a
                namespace other { inline constexpr int kPort = 5; }
                """,
            "app/x/two.cpp": """\
                namespace a {
                namespace {
                struct Row { double y; };
                constexpr int kPort = 6;
                }  // namespace
                static int kStatic = 7;
                using Json = int;
                const int kShared = 8;
                void Outer::run() { struct Row { int z; }; }
                }  // namespace a
                """,
            "app/x/three.cpp": "namespace a { static int kStatic = 9; using Json = long; }\n",
            "app/x/four.h": "namespace a { inline constexpr int kPort = 10; }\n",
        }
        self.assertEqual(self.findings(files), [])

    def test_a_file_it_cannot_follow_is_a_finding(self):
        findings = self.findings({"platform/x.h": "namespace a {\nstruct S {\n"})
        self.assertEqual(len(findings), 1)
        self.assertTrue(findings[0].startswith("platform/x.h: cannot be followed"), findings)


if __name__ == "__main__":
    unittest.main()
