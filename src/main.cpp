/*
 * Entry point: runs the program through run(), then returns status 0.
 */
#include "lib.hpp"

int main() {
  run();
  return 0;
}
