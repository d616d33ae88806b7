// Byte traffic with the caller: fetching a typed byte (with the NUL-pair rule),
// sending a byte or a string paced against the transmit ring, XOFF and CTS,
// direct writes for the bell and modem commands, draining, and the Ctrl-K abort
// of file display.
//
// Who calls: the console (serial_get_key, serial_put_byte, serial_put_string),
// file display (abort_*), door_hangup (modem_command), serial_close (tx_drain).
// Nothing here blocks except through the machine's idle wait: every wait is a
// delay, a status-register poll or a key poll (door_wait_poll, which leaves the
// caller's bytes queued), and each has a way out.
#include "door/door.h"
#include "door/serial/serial.h"
#include "door/serial/serial_internal.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/fossil.h"
#include "pc/idle.h"

serial_io_state serial_io;

namespace {

constexpr unsigned PAUSE_STEP_MS = 200;
constexpr unsigned DRAIN_STEP_MS = 55;
constexpr uint16_t DRAIN_GIVE_UP_PERIODS = 5;
// The exit message's wait for room gives up when nothing has left for this long.
constexpr uint64_t EXIT_STALL_MS = 5 * 5 * DRAIN_STEP_MS;

bool line_path() { return !door.local_mode && serial_port.port_active; }

void carrier_gone() { request_exit(exit_cause::carrier_gone); }

}  // namespace

bool rx_ready() {
  if (!line_path()) return false;
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_PEEK, 0, r);  // FFFFh when empty
    return r.ax != 0xFFFF;
  }
  return serial_rings.rx_count != 0;
}

uint8_t rx_get() {
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_RECEIVE, 0, r);
    idle_reset();
    return r.al;
  }
  return rx_take();
}

namespace {

// The caller's cursor and function keys come as ECMA-48 sequences: CSI (ESC [,
// parameters and intermediates 20h-3Fh, a final byte 40h-7Eh) and SS3 (ESC O and
// one byte). They are no text for the door, so the key reading drops them whole;
// the line below passes every byte. An ESC that no [ or O follows within
// KEY_ESCAPE_WAIT_MS is the ESC key itself.
enum : uint8_t { KEY_TEXT, KEY_ESCAPE, KEY_CSI, KEY_SS3 };
constexpr uint8_t ESC = 0x1B;
constexpr uint64_t KEY_ESCAPE_WAIT_MS = 50;
constexpr uint8_t KEY_SEQUENCE_MAX = 16;  // ESC and [ included; longer is no key

// A byte of the caller's text: a NUL announces a scan code, and the pair reads as
// one carriage return; a 0Eh after the NUL is dropped while the pair is still open.
int text_key(uint8_t b) {
  if (serial_io.remote_nul_pending) {
    if (b == 0x0E) return 0;
    serial_io.remote_nul_pending = 0;
    return 0x0D;
  }
  if (b == 0) {
    serial_io.remote_nul_pending = 1;
    return 0;
  }
  return b;
}

}  // namespace

int serial_get_key() {
  for (;;) {
    int b = -1;
    if (serial_io.key_held >= 0) {
      b = serial_io.key_held;
      serial_io.key_held = -1;
    } else if (rx_ready()) {
      b = rx_get();
    } else {
      if (serial_io.key_sequence == KEY_ESCAPE && pc::machine_ms() - serial_io.key_escape_ms >= KEY_ESCAPE_WAIT_MS) {
        serial_io.key_sequence = KEY_TEXT;
        console_caller_key();
        return ESC;
      }
      return 0;
    }
    console_caller_key();
    const auto c = static_cast<uint8_t>(b);
    switch (serial_io.key_sequence) {
      case KEY_TEXT:
        if (c == ESC && !serial_io.remote_nul_pending) {
          serial_io.key_sequence = KEY_ESCAPE;
          serial_io.key_escape_ms = pc::machine_ms();
          continue;  // what follows it decides
        }
        return text_key(c);
      case KEY_ESCAPE:
        if (c == '[' || c == 'O') {
          serial_io.key_sequence = c == '[' ? KEY_CSI : KEY_SS3;
          serial_io.key_sequence_length = 2;
          continue;
        }
        serial_io.key_sequence = KEY_TEXT;
        serial_io.key_held = c;  // the ESC was the key; this byte comes next
        return ESC;
      case KEY_SS3:
        serial_io.key_sequence = KEY_TEXT;  // its one byte names the key: dropped with it
        continue;
      default:  // KEY_CSI
        if (c >= 0x40 && c <= 0x7E) {
          serial_io.key_sequence = KEY_TEXT;
          continue;
        }
        if (c >= 0x20 && c <= 0x3F) {
          if (++serial_io.key_sequence_length >= KEY_SEQUENCE_MAX) serial_io.key_sequence = KEY_TEXT;
          continue;
        }
        // No part of a sequence: what came so far is dropped, the byte is text.
        serial_io.key_sequence = KEY_TEXT;
        serial_io.key_held = c;
        continue;
    }
  }
}

void serial_put_byte(uint8_t byte) {
  if (!line_path()) return;
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_TRANSMIT, byte, r);
    return;
  }
  if (tx_space() == 0) return;  // dropped without notice
  tx_enqueue(byte);
}

namespace {

// Output that cannot leave at the exit is thrown away, as CTS-blocked output is
// before the message, so neither the message's wait nor the close's drain waits
// behind it. The message's later bytes go into the emptied ring.
room_wait blocked_at_exit() {
  tx_purge();
  tx_pause_drop();
  tx_blocked_set(true);
  return room_wait::stop;
}

// The sysop is never held by the caller: once a key of the sysop has ended a wait
// that the caller held (an XOFF, or a line that takes nothing), no string waits
// again until a byte has left, so every key of a chat acts at once. What does not
// fit meanwhile is dropped, as serial_put_byte drops a byte when the ring is full.
bool sysop_goes_first() {
  if (serial_io.sysop_first && serial_rings.tx_tail == serial_io.held_at_tail) return true;
  sysop_first_clear();
  return false;
}

room_wait give_way_to_sysop() {
  serial_io.sysop_first = 1;
  serial_io.held_at_tail = serial_rings.tx_tail;
  return room_wait::sysop;
}

}  // namespace

room_wait tx_wait_room(bool closing) {
  if (serial_stop.system_stop) return room_wait::stop;  // the run is ending: what does not fit is dropped
  if (!closing && sysop_goes_first()) return room_wait::sysop;
  // Pause phase: the caller's XOFF holds output; poll keys every 200 ms.
  const uint16_t n = serial_rings.tx_count ? serial_rings.tx_count : 200;
  const uint64_t pause_start_ms = pc::machine_ms();
  bool paused = true;
  for (uint16_t i = 0; i < n; ++i) {
    if (!closing && serial_end.exit_requested) return room_wait::stop;
    if (output_aborted() || !serial_handler.xoff_received) {
      paused = false;
      break;
    }
    // At the exit an XOFF that stays is output that cannot leave.
    if (closing && pc::machine_ms() - pause_start_ms >= EXIT_STALL_MS) return blocked_at_exit();
    pc::delay(PAUSE_STEP_MS);
    if (console_wait_poll() && !closing) return give_way_to_sysop();
    tx_kick_if_off();
  }
  if (paused && serial_handler.xoff_received && modem_status() == MODEM_CARRIER_GONE) {
    tx_blocked_set(true);
    carrier_gone();
    return room_wait::stop;
  }
  tx_full_clear();
  tx_blocked_set(false);
  if (output_aborted()) return room_wait::stop;
  // Drain phase: until the transmitter goes idle. Each modem_status reads MSR,
  // which sleeps in the idle wait until the line can take more or a tick.
  uint32_t last_tick = pc::bios_tick_count_peek();
  uint16_t last_count = serial_rings.tx_count;
  uint16_t tail_at_poll = serial_rings.tx_tail;
  uint64_t last_move_ms = pc::machine_ms();
  for (;;) {
    if (!closing && serial_end.idle_timed_out) return room_wait::stop;
    if (modem_status() == MODEM_CARRIER_GONE) {
      carrier_gone();
      return room_wait::stop;
    }
    tx_kick_if_off();
    if (!closing && pc::bios_tick_count_peek() != last_tick) {
      // Once a tick, let the time check and the sysop's keys run, so a line held
      // by CTS (or a peer that never reads) cannot hold the door for ever. A key
      // waits for a line that moves, and goes first on one that has stopped.
      last_tick = pc::bios_tick_count_peek();
      const bool key = console_wait_poll();
      if (serial_end.exit_requested) return room_wait::stop;
      if (key && serial_rings.tx_tail == tail_at_poll) return give_way_to_sysop();
      tail_at_poll = serial_rings.tx_tail;
    }
    if (!serial_handler.tx_running || serial_io.ctrl_k_received) return room_wait::room;
    if (closing) {
      // The exit must not wait on a line that has stopped taking bytes.
      const uint64_t now = pc::machine_ms();
      if (serial_rings.tx_count != last_count) {
        last_count = serial_rings.tx_count;
        last_move_ms = now;
      } else if (now - last_move_ms >= EXIT_STALL_MS) {
        return blocked_at_exit();
      }
    }
  }
}

void serial_put_string(const char* text) {
  if (line_path() && text) {
    if (serial_port.fossil_active) {
      for (const char* p = text; *p; ++p) {
        pc::regs r;
        fossil_call(pc::FOSSIL_TRANSMIT, static_cast<uint8_t>(*p), r);
      }
    } else {
      room_wait w = tx_space() != 0 ? room_wait::room : tx_wait_room(false);
      const pc::port_window uart = uart_window();
      for (const char* p = text; w != room_wait::stop && *p;) {
        if (output_aborted()) break;
        if (const char* past = tx_enqueue_run(uart, p); past != p) {
          p = past;
          continue;
        }
        // Only this byte's own refusal makes the loop wait and try it again, so a
        // refusal counted for an earlier string never makes a byte go out twice.
        // Once the sysop goes first, a refused byte is dropped instead.
        if (tx_enqueue_byte(uart, static_cast<uint8_t>(*p)) || w == room_wait::sysop) {
          ++p;
          continue;
        }
        w = tx_wait_room(false);
      }
    }
  }
  // A Ctrl-K seen while abort was off is forgotten at the end of each string.
  serial_io.ctrl_k_received = output_aborted() ? 1 : 0;
}

void raw_put_byte(uint8_t byte) {
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_TRANSMIT, byte, r);
    return;
  }
  pc::irq_guard cli;
  uart_out(pc::UART_THR, byte);
}

void wait_thr_empty() {
  if (serial_port.fossil_active) return;
  // Bounded by one tick: it runs inside the tick handler, where IRQ 0 is in
  // service and no later tick can come while it waits.
  const uint64_t end = pc::clock_now_ns() + DRAIN_STEP_MS * 1000000ull;
  for (;;) {
    if (uart_in(pc::UART_LSR) & pc::UART_LSR_THRE) return;
    if (serial_end.idle_timed_out) return;
    if (pc::clock_pending_ticks() || pc::clock_now_ns() >= end) return;
    pc::idle_wait(end);
  }
}

namespace {

// The close's drain waits for the exit message whatever stop the key polls raise
// again meanwhile (the time check does at every poll once time is out); it still
// ends on its own give-up and on a lost carrier.
bool drain_stopped() { return serial_end.exit_requested && !serial_io.drain_for_close; }

// A watched line whose caller has gone: the carrier watch said so, or DCD is
// down now (the watch needs its misses first; bytes for a gone line never leave).
bool watched_line_gone(uint8_t msr) {
  return serial_port.carrier_watch && (serial_end.carrier_lost || !(msr & pc::UART_MSR_DCD));
}

// The MSR read between the period's waits: the waits do the waiting, so the
// read must not sleep to the next tick as a poll that finds nothing would.
uint8_t msr_between_waits() {
  pc::paced_polls paced;
  return uart_in(pc::UART_MSR);
}

enum class period_end : uint8_t { emptied, not_emptied, stopped };

// One period of drain_ticks 55 ms waits, each with a key poll. A stop request or
// a gone line cuts it short.
period_end wait_one_period() {
  console_wait_poll();
  ++serial_io.drain_periods;
  for (uint16_t i = 0; i < serial_io.drain_ticks; ++i) {
    pc::delay(DRAIN_STEP_MS);
    console_wait_poll();
    if (drain_stopped() || watched_line_gone(msr_between_waits())) return period_end::stopped;
    if (serial_rings.tx_count == 0) return period_end::emptied;
  }
  return period_end::not_emptied;
}

}  // namespace

drain_result tx_drain() {
  if (serial_port.fossil_active) {
    tx_blocked_set(false);
    return DRAIN_DONE;
  }
  serial_io.drain_periods = 0;
  // "Moving" needs the ring to shrink within a period: a peer that takes nothing
  // while CTS stays on is a stall too, not a transmitter at work.
  const uint64_t period_ms = static_cast<uint64_t>(serial_io.drain_ticks ? serial_io.drain_ticks : 1) * DRAIN_STEP_MS;
  uint16_t last_count = serial_rings.tx_count;
  uint64_t last_move_ms = pc::machine_ms();
  uint8_t msr = pc::UART_MSR_DCD;
  // A stop request or a gone line cuts the drain short: DRAIN_DONE, tx_blocked as it was.
  for (bool moving = true;;) {
    // A gone line ends the drain at once: as the last pass's MSR read found it.
    if (moving && watched_line_gone(msr)) return DRAIN_DONE;
    // The sysop's keys and the time check run once a pass; the ring's movement is noted.
    console_wait_poll();
    if (drain_stopped()) return DRAIN_DONE;
    const uint64_t now_ms = pc::machine_ms();
    if (serial_rings.tx_count != last_count) {
      last_count = serial_rings.tx_count;
      last_move_ms = now_ms;
      serial_io.drain_periods = 0;
    }
    // Bytes leaving with CTS on: no sleep, straight round again. A transmitter that
    // keeps its interrupt on while the ring stays put (the peer takes nothing) is
    // not moving: its periods count toward the give-up.
    msr = uart_in(pc::UART_MSR);
    moving = serial_handler.tx_running == 1 && serial_rings.tx_count != 0 && (msr & pc::UART_MSR_CTS) &&
             now_ms - last_move_ms < period_ms;
    if (moving) continue;
    // The ring empty and the transmitter's last byte under way: the holding
    // register tells when it has gone; else a period of waits.
    bool emptied = serial_handler.tx_running == 1 && serial_rings.tx_count == 0;
    for (;;) {
      if (emptied && (uart_in(pc::UART_LSR) & pc::UART_LSR_THRE)) {
        tx_blocked_set(false);
        return DRAIN_DONE;
      }
      const period_end end = wait_one_period();
      if (end == period_end::stopped) return DRAIN_DONE;
      if (end == period_end::emptied) {
        emptied = true;
        continue;
      }
      break;
    }
    if (serial_io.drain_periods >= DRAIN_GIVE_UP_PERIODS) {
      tx_blocked_set(true);
      return DRAIN_STALLED;
    }
  }
}

void modem_command(const char* text) {
  tx_purge();
  carrier_watch_set(false);  // the modem dropping DCD is expected now
  serial_io.drain_ticks = 5;
  for (const char* p = text; *p; ++p) {
    raw_put_byte(static_cast<uint8_t>(*p));
    (void)tx_drain();
  }
}

void abort_enable() {
  serial_io.abort_enabled = 1;
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_BREAK_WATCH, 1, r);
  }
}

void abort_disable() {
  serial_io.abort_enabled = 0;
  serial_io.ctrl_k_received = 0;
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_BREAK_WATCH, 0, r);
  }
}

bool output_aborted() { return serial_io.abort_enabled && serial_io.ctrl_k_received; }

bool abort_check() {
  if ((console_inkey() & 0xFF) == 0x0B) return true;
  if (serial_port.fossil_active) {
    pc::regs r;
    fossil_call(pc::FOSSIL_BREAK_WATCH, 0, r);
    serial_io.ctrl_k_received = r.ax ? 1 : 0;
    if (serial_io.ctrl_k_received) fossil_call(pc::FOSSIL_BREAK_WATCH, 2, r);
    return serial_io.ctrl_k_received != 0;
  }
  return serial_io.ctrl_k_received != 0;
}

bool ctrl_k_seen() { return serial_io.ctrl_k_received; }

void ctrl_k_mark() { serial_io.ctrl_k_received = true; }

void ctrl_k_clear() { serial_io.ctrl_k_received = false; }

void sysop_first_clear() { serial_io.sysop_first = false; }

void drain_ticks_set(uint16_t ticks) { serial_io.drain_ticks = ticks; }

drain_result tx_drain_for_close() {
  serial_io.drain_for_close = true;
  const drain_result r = tx_drain();
  serial_io.drain_for_close = false;
  return r;
}
