// GoogleTest main for every test executable of the project.
//
// A QApplication exists for the whole run, so widget tests and QCoro tasks
// (awaited with QCoro::waitFor, which spins a nested event loop) work in any
// test. Widget tests run on the offscreen platform unless told otherwise.

#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  ::testing::InitGoogleMock(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
