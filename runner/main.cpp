#include <cstdio>
int main() {
  std::fputs("[tarnwick] foundation build\n", stderr);
  return 0;
}
