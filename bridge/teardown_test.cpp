// The application may close with messages still queued between the two
// ends of a pair. Qt deletes those events while it holds the lock of the
// queue they sit in; an unanswered reply handle inside one answers "no
// reply" from its destructor, and posting that answer onto the same queue
// would wait on that lock for ever. The program ends only when the
// messenger leaves the answer out.
//
// A program of its own: the test main keeps one application for the whole
// run, and this needs to destroy its application.

#include <QCoreApplication>
#include <cstdio>

#include "bridge/binary_messenger.h"

int main(int argc, char** argv) {
  auto* app = new QCoreApplication(argc, argv);
  // Both ends outlive the application, as the engine's do in the program.
  auto* sender = new tarnwick::bridge::BinaryMessenger;
  auto* receiver = new tarnwick::bridge::BinaryMessenger;
  tarnwick::bridge::BinaryMessenger::link(*sender, *receiver);
  bool answered = false;
  sender->send("channel", {1, 2, 3}, [&answered](auto) { answered = true; });
  delete app;
  delete receiver;
  delete sender;
  if (answered) {
    std::fputs("a reply callback ran after the application closed\n", stderr);
    return 1;
  }
  std::puts("closed with a message queued");
  return 0;
}
