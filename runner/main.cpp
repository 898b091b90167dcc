// Process entry of the desktop runner.

#include "app/app_entry.h"
#include "runner/shell/runner_shell.h"

int main(int argc, char** argv) {
  return tarnwick::runner::RunnerMain(argc, argv, &tarnwick::app::startApplication);
}
