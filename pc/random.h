// A 15-bit pseudo-random generator of our own, with the usual C runtime names.
#pragma once
#include <cstdint>

namespace pc {

constexpr int RAND_MAX15 = 0x7FFF;

int rand();                 // 0..32767
int random(int n);          // 0..n-1, as rand() * n / 32768
void srand(unsigned seed);
void randomize();           // seeds from the current time in seconds

}  // namespace pc
