// The tables of plain handlers: a handler that is not a registered dispatcher is
// reached through a table whose every entry is the handler itself, so that every
// vector and every saved vector dispatches by AH in one indexed call.
//
// A table is shared by all that hold the same handler. One that only vectors held
// is taken again for another handler once no vector holds it; one a saved vector
// holds is kept (saved vectors are few and are copied freely, so they are not
// counted). The first tables are static; more come from the heap only while more
// plain handlers than those are held at once, and are kept for reuse.
#include "pc/cpu.h"

namespace pc {
namespace {

void nothing(regs&) {}

constexpr service_table filled(handler h) {
  service_table t{};
  t.fill(h);
  return t;
}

struct plain_table {
  handler fn;  // null: free
  bool kept;   // a saved vector holds it
  service_table entries;
};

constexpr int BLOCK_TABLES = 16;  // a door's run holds about ten at a time
struct table_block {
  plain_table tables[BLOCK_TABLES];
  table_block* next;
};
table_block first_block{};

bool held_by_a_vector(const plain_table& t) {
  for (const service_table* s : cpu_detail::cpu.services) {
    if (s == &t.entries) return true;
  }
  return false;
}

plain_table* find(handler h) {
  for (table_block* b = &first_block; b; b = b->next) {
    for (plain_table& t : b->tables) {
      if (t.fn == h) return &t;
    }
  }
  return nullptr;
}

// A table no one holds: a free one, else one only vectors held and none holds now,
// else a new block's first.
plain_table* take() {
  for (table_block* b = &first_block; b; b = b->next) {
    for (plain_table& t : b->tables) {
      if (!t.fn) return &t;
    }
  }
  for (table_block* b = &first_block; b; b = b->next) {
    for (plain_table& t : b->tables) {
      if (!t.kept && !held_by_a_vector(t)) return &t;
    }
  }
  table_block* last = &first_block;
  while (last->next) last = last->next;
  last->next = new table_block{};
  return &last->next->tables[0];
}

}  // namespace

namespace cpu_detail {

constinit const service_table no_services = filled(nothing);

const service_table* plain_services(handler h, bool kept) {
  plain_table* t = find(h);
  if (!t) {
    t = take();
    t->fn = h;
    t->kept = false;
    t->entries.fill(h);
  }
  t->kept |= kept;
  return &t->entries;
}

}  // namespace cpu_detail
}  // namespace pc
