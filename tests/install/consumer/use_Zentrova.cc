/*
 * Sets two fields of a Period and exits with 0 if both read back.
 */
#include <Zentrova/Period.h>

int main() {
  Zentrova::Period period;
  period.Year = 2026;
  period.PP = 12;
  return period.Year == 2026 && period.PP == 12 ? 0 : 1;
}
