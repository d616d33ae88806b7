// PCBOARD.SYS: reading both layouts into the Door record, the in-memory image and
// its write-back. Called by door_open (read) and door_close (pcboard_close, through
// the hook run_open registers); the time check stores the minutes left in the
// image (pcboard_put_minutes_left).
// Every field is read at a fixed offset, so the layout's minimum length is checked
// before any field is touched; nothing is ever read or written outside the image.
#include "door/startup/pcboard.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "door/door.h"
#include "door/startup/door_time.h"
#include "pc/dos.h"
#include "pc/host/diagnostics.h"
#include "pc/host/write_open.h"

namespace {

constexpr uint16_t NEWER_MIN_LENGTH = 129;
constexpr uint16_t OLDER_MIN_LENGTH = 128;
constexpr uint16_t LAYOUT_BYTE = 114;
// Words written back: the minutes left (newer layout) and the credit minutes.
constexpr int MINUTES_LEFT_OFFSET = 109;
constexpr int CREDIT_OFFSET_OLD = 119;
constexpr int CREDIT_OFFSET_NEW = 78;

int16_t word_at(const uint8_t* img, int off) {
  return static_cast<int16_t>(img[off] | (img[off + 1] << 8));
}

// "Text to blank": the characters before the first blank, at most n (and at most
// what the destination holds).
void text_to_blank(char* dst, int room, const uint8_t* src, int n) {
  int i = 0;
  while (i < n && i < room - 1 && src[i] != ' ') {
    dst[i] = static_cast<char>(src[i]);
    ++i;
  }
  dst[i] = '\0';
}

// Up to three words of the 25-byte name field, as PCBoard pads them.
void name_field(char* dst, int room, const uint8_t* src) {
  constexpr int N = 25;
  int out = 0;
  auto put = [&](uint8_t c) {
    if (out < room - 1) dst[out++] = static_cast<char>(c);
  };
  int i = 0;
  while (i < N && src[i] != ' ') put(src[i++]);
  int words = 1;
  // i is at the blank that ended the last word (or at N).
  while (words < 3 && i < N - 1 && src[i] == ' ') {
    put(' ');
    ++i;
    while (i < N && src[i] != ' ') put(src[i++]);
    ++words;
  }
  dst[out] = '\0';
}

void graphics_char(uint8_t c) {
  if (c == '7') return;
  door.caller_ansi = c & 1;
  if (door.caller_ansi) door.ansi_enabled = 1;
}

void node_from(const uint8_t* img, uint16_t length) {
  unsigned node = img[111];
  if (node == 255) node = static_cast<uint16_t>(img[length - 2] | (img[length - 1] << 8));
  char text[8];
  int n = 0;
  char rev[8];
  do {
    rev[n++] = static_cast<char>('0' + node % 10);
    node /= 10;
  } while (node && n < 5);
  for (int i = 0; i < n; ++i) text[i] = rev[n - 1 - i];
  text[n] = '\0';
  std::memcpy(door.node_text, text, static_cast<size_t>(n) + 1);
}

void read_newer(const uint8_t* img, uint16_t length) {
  door.error_corrected = img[9] & 1;
  graphics_char(img[11]);
  text_to_blank(door.dte_speed, sizeof door.dte_speed, img + 13, 5);
  text_to_blank(door.connect_speed, sizeof door.connect_speed, img + 18, 5);
  door.user_record_number = word_at(img, 23);
  text_to_blank(door.first_name, sizeof door.first_name, img + 25, 15);
  text_to_blank(door.password, sizeof door.password, img + 40, 12);
  text_to_blank(door.logon_time, sizeof door.logon_time, img + 56, 5);
  door.credit_minutes = word_at(img, 78);
  name_field(door.caller_name, sizeof door.caller_name, img + 84);
  door.minutes_left = word_at(img, 109);
  node_from(img, length);
  text_to_blank(door.event_time, sizeof door.event_time, img + 112, 5);
  door.event_active = word_at(img, 117) & 1;
  door.event_skip = word_at(img, 119) & 1;
  door.com_port = static_cast<int16_t>(img[125] - '0');
  door.ansi_capable = img[128] & 1;
  if (door.ansi_capable) door.ansi_enabled = 1;
}

void read_older(const uint8_t* img) {
  text_to_blank(door.connect_speed, sizeof door.connect_speed, img + 10, 4);
  if (door.connect_speed[0] == 'L') {
    door.connect_speed[4] = 'l';
    door.connect_speed[5] = '\0';
    door.com_port = 0;
  } else {
    door.com_port = 1;
  }
  name_field(door.caller_name, sizeof door.caller_name, img + 14);
  text_to_blank(door.first_name, sizeof door.first_name, img + 41, 15);
  graphics_char(img[56]);
  text_to_blank(door.password, sizeof door.password, img + 58, 12);
  door.user_record_number = word_at(img, 70);
  door.time_allowed = mbf_seconds_to_minutes(img + 76);
  text_to_blank(door.logon_time, sizeof door.logon_time, img + 84, 5);
  door.credit_minutes = word_at(img, 119);
  door.error_corrected = img[125] & 1;
  std::memcpy(door.node_text, " ", 2);
  door.pcboard_old_layout = 1;
}

}  // namespace

int16_t mbf_seconds_to_minutes(const uint8_t b[4]) {
  if (b[3] == 0) return 0;
  const bool negative = (b[2] & 0x80) != 0;
  const uint32_t mantissa = (static_cast<uint32_t>(b[2] | 0x80) << 16) | (b[1] << 8) | b[0];
  const int shift = static_cast<int>(b[3]) - 128 - 24;
  // The integer part, kept within 32 bits: beyond that it is clamped anyway.
  int64_t seconds;
  if (shift >= 8) {
    seconds = INT32_MAX;
  } else if (shift >= 0) {
    seconds = static_cast<int64_t>(mantissa) << shift;
  } else if (shift > -25) {
    seconds = static_cast<int64_t>(mantissa >> -shift);
  } else {
    seconds = 0;
  }
  if (seconds > INT32_MAX) seconds = INT32_MAX;
  if (negative) return 0;
  const int64_t minutes = seconds / 60;
  return static_cast<int16_t>(minutes > 32767 ? 32767 : minutes);
}

int pcboard_parse(uint8_t* img, uint16_t length) {
  // Too short for the layout byte, or for the layout it names: error 2 before any
  // field is read.
  if (length <= LAYOUT_BYTE) return START_READ_ERROR;
  const bool newer = img[LAYOUT_BYTE] == ':';
  if (length < (newer ? NEWER_MIN_LENGTH : OLDER_MIN_LENGTH)) return START_READ_ERROR;

  door.drop_kind = drop_kind_t::pcboard;
  door.pcboard_image = img;
  door.pcboard_image_length = length;
  door.display_on = img[0] & 1;
  door.printer_on = img[2] & 1;
  door.page_bell_on = img[4] & 1;
  door.caller_alarm_on = img[6] & 1;

  bool all_blank = true;
  for (int i = 9; i <= 28; ++i) all_blank = all_blank && img[i] == ' ';
  if (all_blank) return START_READ_ERROR;

  if (newer) {
    read_newer(img, length);
    if (img[25] == ' ') return START_READ_ERROR;
  } else {
    read_older(img);
    if (img[41] == ' ') return START_READ_ERROR;
  }
  return START_OK;
}

namespace {

int read_image(uint16_t h);

}  // namespace

int pcboard_read(const char* path) {
  uint16_t h = 0;
  bool read_only = false;
  if (pc::dos_open(path, pc::DOS_READWRITE | pc::DOS_DENY_ALL, h) != 0) {
    // A link another user could have planted is read but never written through.
    if (!pc::dos_last_error_is_unsafe_link() || pc::dos_open(path, pc::DOS_READ | pc::DOS_DENY_WRITE, h) != 0)
      return START_NO_DROP_FILE;
    pc::host::diag_printf("tolvane: %s will not be written back: %s", path, pc::host::WRITE_OPEN_LINK_REFUSED);
    read_only = true;
  }
  door.pcboard_handle = h;
  door.pcboard_handle_open = true;
  const int rc = read_image(h);
  if (read_only) {
    pc::dos_close(h);
    door.pcboard_handle_open = false;
  }
  return rc;
}

namespace {

int read_image(uint16_t h) {
  uint32_t size = 0;
  if (pc::dos_seek(h, 0, pc::DOS_SEEK_END, size) != 0) return START_READ_ERROR;
  // The image length is a 16-bit count; a larger file is no PCBOARD.SYS.
  if (size == 0 || size > 0xFFFF) return START_READ_ERROR;
  auto* img = static_cast<uint8_t*>(std::malloc(size));
  if (!img) {
    pc::dos_close(h);
    door.pcboard_handle_open = false;
    return START_NO_MEMORY;
  }
  uint32_t pos = 0;
  uint16_t got = 0;
  if (pc::dos_seek(h, 0, pc::DOS_SEEK_SET, pos) != 0 ||
      pc::dos_read(h, img, static_cast<uint16_t>(size), got) != 0 || got == 0) {
    std::free(img);
    return START_READ_ERROR;
  }
  pc::dos_seek(h, 0, pc::DOS_SEEK_SET, pos);
  const int rc = pcboard_parse(img, got);
  if (rc != START_OK) {
    // A file that failed to read is never written back.
    door.pcboard_image = nullptr;
    door.pcboard_image_length = 0;
    std::free(img);
  }
  return rc;
}

}  // namespace

void pcboard_put_word(int16_t value, int offset) {
  if (!door.pcboard_image || offset < 0 || offset + 1 >= door.pcboard_image_length) return;
  door.pcboard_image[offset] = static_cast<uint8_t>(value & 0xFF);
  door.pcboard_image[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void pcboard_put_minutes_left(int16_t minutes) { pcboard_put_word(minutes, MINUTES_LEFT_OFFSET); }

bool pcboard_write_back() {
  if (!door.pcboard_handle_open) return true;
  bool ok = door.pcboard_image != nullptr;
  if (ok) {
    // The handle was left at the start after reading; this only makes sure.
    uint32_t pos = 0;
    pc::dos_seek(door.pcboard_handle, 0, pc::DOS_SEEK_SET, pos);
    uint16_t done = 0;
    // Short writes are retried until the whole image is out.
    while (ok && done < door.pcboard_image_length) {
      uint16_t wrote = 0;
      ok = pc::dos_write(door.pcboard_handle, door.pcboard_image + done,
                         static_cast<uint16_t>(door.pcboard_image_length - done), wrote) == 0 &&
           wrote > 0;
      done = static_cast<uint16_t>(done + wrote);
    }
  }
  pc::dos_close(door.pcboard_handle);
  door.pcboard_handle_open = false;
  return ok;
}

void pcboard_close() {
  door.saved_credit_minutes = static_cast<int16_t>(door.saved_credit_minutes + door.credit_minutes);
  door.credit_minutes = 0;
  pcboard_put_word(door.saved_credit_minutes, door.pcboard_old_layout ? CREDIT_OFFSET_OLD : CREDIT_OFFSET_NEW);
  // A diagnostic, not a write to standard error: that may be the caller's line.
  if (!pcboard_write_back())
    pc::host::diag_printf("tolvane: PCBOARD.SYS could not be written back: %s", pc::dos_last_error_text());
}
