/*
 * Pins which texts parse into a known record, how wrongly typed fields are read, and the exact log
 * form. The cases compare whole records with the defaulted operator==.
 */
#include "app/connection/native_exit.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of NativeExit,
// outside the unnamed one. It adds the detail, which toLogText() leaves out.
void PrintTo(const NativeExit& exit, std::ostream* out) {
  *out << exit.toLogText().toStdString() << " detail=" << exit.detail.toStdString();
}

namespace {

NativeExit known(bool crashed, QString code = {}, QString detail = {},
                 std::optional<bool> mine = std::nullopt) {
  return NativeExit{true, crashed, std::move(code), std::move(detail), mine};
}

TEST(NativeExit, OnlyAnObjectWithCrashedIsAKnownRecord) {
  struct Row {
    std::optional<QString> text;
    NativeExit parsed;
  };
  // The field "crashed" makes a record known even when it is no boolean: "yes" reads as false. A
  // null code becomes empty and the number 7 the text "7".
  const Row rows[] = {
      {std::nullopt, {}},
      {"", {}},
      {"{}", {}},
      {"[]", {}},
      {"not json", {}},
      {R"({"code":"core_crashed"})", {}},
      {R"({"crashed":false})", known(false)},
      {R"({"crashed":"yes"})", known(false)},
      {R"({"crashed":true,"code":"core_crashed","detail":"exit \"2\""})",
       known(true, "core_crashed", "exit \"2\"")},
      {R"({"crashed":true,"code":null,"detail":7})", known(true, "", "7")},
      {R"({"crashed":true,"mine":false})", known(true, "", "", false)},
      {R"({"crashed":true,"mine":"no"})", known(true)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NativeExit::parse(row.text), row.parsed)
        << row.text.value_or("(nothing)").toStdString();
  }
}

TEST(NativeExit, RendersItselfForTheLog) {
  EXPECT_EQ(NativeExit{}.toLogText(), "unknown");
  EXPECT_EQ(known(true, "core_crashed").toLogText(), "crashed=true code=core_crashed mine=?");
  EXPECT_EQ(known(false, "", "", true).toLogText(), "crashed=false code= mine=true");
}

}  // namespace
}  // namespace tarnwick::app
