/*
 * Draws one order from the caller's generator, whose state moves on with each draw, so that
 * successive calls give different orders.
 */
#include "generate.h"

#include <array>
#include <string_view>

namespace zvledger {
namespace {

constexpr std::array<std::string_view, 16> kCustomers = {
    "acme corp",       "acme labs",       "acme trading",  "globex",         "initech",      "umbrella",
    "wayne enterprises", "stark industries", "tyrell",     "cyberdyne",      "hooli",        "vandelay imports",
    "wonka",           "soylent",         "oscorp",        "massive dynamic"};

constexpr std::array<std::string_view, 10> kNotes = {
    "",                   "deliver before noon", "call on arrival",   "gift wrap",      "net 30",
    "paid by card",       "fragile",             "leave at reception", "second invoice", "rush order"};

}  // namespace

Order RandomOrder(std::mt19937_64& random) {
  // Both ends of these distributions are included, hence the minus one.
  std::uniform_int_distribution<size_t> customer(0, kCustomers.size() - 1);
  std::uniform_int_distribution<size_t> note(0, kNotes.size() - 1);
  // Days stop at 28 so that every month has the day drawn.
  std::uniform_int_distribution<int> year(2023, 2025), month(1, 12), day(1, 28), hour(0, 23), minute(0, 59),
      second(0, 59);
  std::uniform_int_distribution<int64_t> cents(100, 999999);
  std::uniform_int_distribution<int> qty(1, 50), refund(0, 19);
  Order order;
  order.customer = kCustomers[customer(random)];
  order.placed = zv::managed::DateTime(year(random), month(random), day(random), hour(random), minute(random),
                                       second(random));
  // One value in twenty, the 0 of 0 to 19, makes a refund.
  const int64_t amount = refund(random) == 0 ? -cents(random) : cents(random);
  // The amount is whole cents with a scale of 2, the sign passed apart from the magnitude: -12345
  // becomes -123.45. The largest, 999999, fits the 32-bit low part.
  order.amount = zv::managed::Decimal(static_cast<uint32_t>(amount < 0 ? -amount : amount), 0, 0, amount < 0, 2);
  order.qty = qty(random);
  order.note = std::string(kNotes[note(random)]);
  return order;
}

}  // namespace zvledger
