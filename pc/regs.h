// Registers of a software interrupt call, and the handler type every vector holds.
// A service reports through CF/ZF in `flags`, as DOS and the BIOS do.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

struct regs;
using handler = void (*)(regs&);

constexpr uint16_t FLAG_CF = 0x0001;
constexpr uint16_t FLAG_ZF = 0x0040;

#define PC_REG_PAIR(x, l, h) \
  union {                    \
    uint16_t x;              \
    struct {                 \
      uint8_t l, h;          \
    };                       \
  }

struct regs {
  PC_REG_PAIR(ax, al, ah);
  PC_REG_PAIR(bx, bl, bh);
  PC_REG_PAIR(cx, cl, ch);
  PC_REG_PAIR(dx, dl, dh);
  uint16_t si;
  uint16_t di;
  uint16_t flags;      // FLAG_CF, FLAG_ZF
  void* ptr;           // DS:DX: the buffer or path of a DOS call
  // No call uses both, and the record stays 32 bytes (one is built for every
  // character shown, several times over).
  union {
    void* ptr2;        // ES:BX: the parameter block of 4Bh
    handler vec;       // vector value for 21h/25h and 21h/35h
  };
};
static_assert(sizeof(regs) == 32);
#undef PC_REG_PAIR

inline bool carry(const regs& r) { return (r.flags & FLAG_CF) != 0; }
inline bool zero(const regs& r) { return (r.flags & FLAG_ZF) != 0; }

// One function of an interrupt service (DOS, BIOS video): the AH it answers, its
// name for the reader of the list, and its handler.
struct service {
  uint8_t ah;
  const char* name;
  handler fn;
};

// The dispatch of a service: a handler for every AH, built at compile time from a
// list sorted by AH, with `other` wherever the list has none. A call costs one
// indexed load, not a search or a switch, on paths taken for every byte shown.
using service_table = std::array<handler, 256>;

template <size_t N>
constexpr bool services_sorted(const service (&list)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (list[i - 1].ah >= list[i].ah) return false;
  }
  return true;
}

template <size_t N>
constexpr service_table make_service_table(const service (&list)[N], handler other) {
  service_table t{};
  t.fill(other);
  for (const service& s : list) t[s.ah] = s.fn;
  return t;
}

}  // namespace pc
