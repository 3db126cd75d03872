#include <zvtrans.h>

int main() {
  // Ticks since 0001-01-01: any date after 2000 is beyond 6.3e17.
  return zvTsGetCurrentTime() > 630000000000000000ULL ? 0 : 1;
}
