/*
 * Program entry point: it calls run() and returns 0 once run() comes back.
 */
#include "shell/lib.hpp"

int main() {
  run();
  return 0;
}
