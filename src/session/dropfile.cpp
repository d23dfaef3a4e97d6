// The BBS drop files: PCBOARD.SYS (a binary image in two layouts), the text drop files
// (CALLINFO.BBS, DORINFOn.DEF, GENERIC.SYS and the 52-line file), the BBS users-file
// lookup and the PORT: option. Everything is read into DoorState; the messages go to the
// local screen, since the serial port is not open yet.
//
// Every field is copied within the width of its DoorState field, whatever the file holds:
// a drop file of any content is either read or rejected with its message.
#include "session/dropfile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "console/localscreen.h"
#include "door/door_state.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t CTRL_Z = 0x1A;
constexpr int TEXT_IMAGE_SIZE = 4095;
constexpr int PCBOARD_TABLE_BYTES = 144;        // the fields read lie within them
constexpr int MAX_LINES = TEXT_IMAGE_SIZE + 1;  // a line per byte, and one after the last
constexpr int SEEK_START = 0;

// Offsets in the in-memory users record.
constexpr int UR_CITY = 26, UR_SECURITY = 117, UR_PAGE_LENGTH = 120;
constexpr int UR_CITY_WIDTH = 24;

// ---- Messages --------------------------------------------------------------------------

void reader_message(const char* text, const char* path = "") {
  local_print("\a\r\n");
  local_print(text);
  local_print(path);
}

// The images live in DoorState from start-up to the end of the run; a second door_init
// (in tests) releases the first.
uint8_t* allocate(std::unique_ptr<uint8_t[]>& storage, int size) {
  storage.reset(new (std::nothrow) uint8_t[size]());
  return storage.get();
}

void release_image() {
  door.dropfile_storage.reset();
  door.dropfile_image = nullptr;
}

void close_dropfile() {
  if (door.dropfile_handle >= 0) int21_close(door.dropfile_handle);
  door.dropfile_handle = -1;
}

// The drop file opened with `mode` and an image of `size` bytes for it; false, with the
// message, when either could not be had.
bool open_image(const char* path, int size, uint8_t mode) {
  door.dropfile_image = allocate(door.dropfile_storage, size);
  if (!door.dropfile_image) {
    reader_message("Unable to allocate memory\n");
    return false;
  }
  door.dropfile_handle = int16_t(int21_open(path, mode));
  if (door.dropfile_handle < 0) {
    door.dropfile_handle = -1;
    release_image();
    reader_message("ERROR: Unable to open: ", path);
    return false;
  }
  return true;
}

// A file that was opened but not read: closed, its image let go, the message shown.
int16_t refuse(const char* path) {
  close_dropfile();
  release_image();
  reader_message("Error reading: ", path);
  return 1;
}

// ---- Fields of the binary image ---------------------------------------------------------

int16_t le16(const uint8_t* at) {
  return int16_t(uint16_t(at[0] | (at[1] << 8)));
}

int16_t flag_at(const uint8_t* image, int offset) {
  return int16_t(image[offset] & 1);
}

// A blank ends a field; so does a NUL, which Linux BBS software pads fields with.
bool ends_field(uint8_t c) {
  return c == ' ' || c == 0;
}

bool is_control_byte(uint8_t c) {
  return (c > 0 && c < 0x20) || c == 0x7F;
}

// A byte of a name field as the name takes it: a control byte is a blank (and so ends a
// word), a NUL still ends the field.
uint8_t name_byte(uint8_t c) {
  return is_control_byte(c) ? uint8_t(' ') : c;
}

// A word field that holds a name.
void copy_name_word(char* dest, const uint8_t* field, int width) {
  int n = 0;
  while (n < width && !ends_field(name_byte(field[n]))) {
    dest[n] = char(field[n]);
    ++n;
  }
  dest[n] = 0;
}

// The bytes up to the first blank within `width` (the destination holds width + 1).
void copy_word(char* dest, const uint8_t* field, int width) {
  int n = 0;
  while (n < width && !ends_field(field[n])) {
    dest[n] = char(field[n]);
    ++n;
  }
  dest[n] = 0;
}

// The first word, one blank and the second word of a 25-byte name field; cut to what
// user_name holds, so a 25-character single word gets no trailing blank.
void copy_name(char* dest, const uint8_t* field) {
  constexpr int WIDTH = 25;
  int in = 0, out = 0;
  while (in < WIDTH && !ends_field(name_byte(field[in]))) dest[out++] = char(field[in++]);
  if (out < WIDTH) dest[out++] = ' ';
  ++in;  // past the blank that ended the first word
  while (in < WIDTH && out < WIDTH && !ends_field(name_byte(field[in])))
    dest[out++] = char(field[in++]);
  dest[out] = 0;
}

// The single-precision Microsoft Binary Format number at `at` (seconds), as whole minutes:
// the seconds truncated toward zero, then divided by 60, kept within the 16-bit range.
// Byte 3 is the exponent (bias 129, 0 = zero), bit 7 of byte 2 the sign, and bytes 2 to 0
// the mantissa below an implied leading 1.
int16_t mbf_seconds_to_minutes(const uint8_t* at) {
  int exponent = at[3];
  if (exponent == 0) return 0;
  bool negative = (at[2] & 0x80) != 0;
  uint64_t mantissa = uint64_t(0x80 | (at[2] & 0x7F)) << 16 | uint64_t(at[1]) << 8 | at[0];
  // value = mantissa * 2^(exponent - 129 - 23)
  int shift = exponent - 152;
  uint64_t seconds;
  if (shift >= 0)
    seconds = shift > 30 ? UINT64_MAX / 2 : mantissa << shift;
  else
    seconds = -shift >= 24 ? 0 : mantissa >> -shift;
  uint64_t minutes = seconds / 60;
  if (negative) return minutes >= 32768 ? INT16_MIN : int16_t(-int64_t(minutes));
  return minutes >= 32767 ? INT16_MAX : int16_t(minutes);
}

void read_new_layout(const uint8_t* image, DropInfo& d) {
  d.error_corrected = flag_at(image, 9);
  d.ansi_mode = (image[11] & 0x02) == 0 ? 1 : 0;
  copy_word(d.dte_speed, image + 13, 5);
  copy_word(d.connect_speed, image + 18, 5);
  d.user_record_no = le16(image + 23);
  copy_name_word(d.user_first_name, image + 25, 15);
  d.minutes_used_before = int16_t(-le16(image + 54));
  copy_word(d.logon_time, image + 56, 5);
  d.credit_minutes = le16(image + 78);
  copy_name(d.user_name, image + 84);
  d.minutes_left = le16(image + 109);
  // Nodes from 100 on keep the first two digits: node_text holds two characters.
  char node[4];
  std::snprintf(node, sizeof node, "%u", unsigned(image[111]));
  std::memcpy(d.node_text, node, 2);
  d.node_text[2] = 0;
  copy_word(d.event_time, image + 112, 5);
  d.event_active = flag_at(image, 117);
  d.event_slide = flag_at(image, 119);
  uint8_t port = image[125];
  d.com_port = int16_t(std::isdigit(port) ? port - '0' : 0);
}

void read_old_layout(const uint8_t* image, DropInfo& d) {
  copy_word(d.connect_speed, image + 10, 4);
  if (d.connect_speed[0] == 'L') {
    std::strcpy(d.connect_speed, "Local");
    d.com_port = 0;
  } else {
    d.com_port = 1;
  }
  copy_name(d.user_name, image + 14);
  copy_name_word(d.user_first_name, image + 41, 15);
  d.ansi_mode = flag_at(image, 56);
  d.user_record_no = le16(image + 70);
  d.minutes_allowed = mbf_seconds_to_minutes(image + 76);
  copy_word(d.logon_time, image + 84, 5);
  d.credit_minutes = le16(image + 119);
  d.error_corrected = flag_at(image, 125);
  std::strcpy(d.node_text, "  ");
}

// ---- Lines of a text drop file ----------------------------------------------------------

struct Lines {
  const char* start[MAX_LINES];
  int length[MAX_LINES];
  int count = 0;
};

// Splits `data` into lines. CR LF ends a line, and so does a lone LF (Linux BBS software
// writes LF-only files) and a run of CRs before an LF (CR CR LF: a DOS program writing CR LF
// in text mode); a CR before anything else, and a Ctrl-Z, stay characters. The end of the
// data ends the last line. Returns the line ends found.
int split_lines(const char* data, int size, Lines& lines) {
  int ends = 0, begin = 0;
  lines.count = 0;
  for (int i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    int end = i;
    while (end > begin && data[end - 1] == '\r') --end;
    lines.start[lines.count] = data + begin;
    lines.length[lines.count++] = end - begin;
    begin = i + 1;
    ++ends;
  }
  if (begin < size) {
    lines.start[lines.count] = data + begin;
    lines.length[lines.count++] = size - begin;
  }
  return ends;
}

class TextDropFile {
 public:
  TextDropFile(const Lines& lines, DropInfo& d) : lines_(lines), d_(d) {}

  // Line n (1-based) cut to `width` characters, NUL-terminated into dest (width + 1 bytes).
  // A NUL inside the line ends the text there; a line past the end reads as empty.
  void text(int n, char* dest, int width) const {
    int len = 0;
    if (n >= 1 && n <= lines_.count) {
      const char* p = lines_.start[n - 1];
      int avail = lines_.length[n - 1];
      while (len < width && len < avail && p[len]) {
        dest[len] = p[len];
        ++len;
      }
    }
    dest[len] = 0;
  }

  // The decimal value of the line's first `width` characters: leading blanks, an optional
  // sign, digits up to the first other character; 0 without digits. Kept within 16 bits.
  int16_t number(int n, int width) const {
    char buf[8];
    text(n, buf, width < 7 ? width : 7);
    const char* p = buf;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    if (negative) value = -value;
    if (value > INT16_MAX) value = INT16_MAX;
    if (value < INT16_MIN) value = INT16_MIN;
    return int16_t(value);
  }

  uint8_t first_char(int n) const { return char_at(n, 0); }
  uint8_t char_at(int n, int index) const {
    if (n < 1 || n > lines_.count || index >= lines_.length[n - 1]) return 0;
    return uint8_t(lines_.start[n - 1][index]);
  }

  int16_t yes_no(int n) const { return int16_t(first_char(n) & 1); }

  // COMn or COMn: -- the fourth character is the port digit. A line without a digit there
  // names no port (0).
  int16_t port(int n) const {
    uint8_t digit = char_at(n, 3);
    return int16_t(std::isdigit(digit) ? digit - '0' : 0);
  }

  // A speed line: its first 5 characters, unless it begins with a number of more digits
  // than that ("115200", "115200 BAUD,N,8,1"), which is written in the short form.
  void speed(int n, char (&dest)[6]) const {
    char line[16];
    text(n, line, 15);
    size_t digits = std::strspn(line, "0123456789");
    if (digits <= 5) {
      text(n, dest, 5);
      return;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) value = value * 10 + uint64_t(line[i] - '0');
    speed_text(value, dest);  // at most 15 digits: no overflow
  }

  // The port line, then the connect speed from the line after it (or "Local" for COM0).
  void port_and_speed(int n) const {
    d_.com_port = port(n);
    if (d_.com_port != 0)
      speed(n + 1, d_.connect_speed);
    else
      std::strcpy(d_.connect_speed, "Local");
  }

  // Whether line n holds a name: anything but blanks and control bytes.
  bool has_name(int n) const {
    for (int i = 0; uint8_t c = char_at(n, i); ++i)
      if (c != ' ' && !is_control_byte(c)) return true;
    return false;
  }

  // Of a file's real-name line and alias line (0: none), the one the caller's name comes
  // from: `wanted` when it holds a name, else the other one when that does. With --name
  // `wanted` is the line it asks for, whatever the kind.
  int chosen_name_line(int real, int alias, int wanted) const {
    if (d_.name_choice == NAME_REAL) wanted = real;
    if (d_.name_choice == NAME_ALIAS) wanted = alias ? alias : real;
    int other = wanted == real ? alias : real;
    return has_name(wanted) || other == 0 || !has_name(other) ? wanted : other;
  }

  // Line n as a name: text within `width`, control bytes blanked.
  void name_text(int n, char* dest, int width) const {
    text(n, dest, width);
    blank_control_bytes(dest);
  }

  void name_line(int n) const {
    name_text(n, d_.user_name, 25);
    int len = 0;
    while (len < 14 && !ends_field(uint8_t(d_.user_name[len]))) ++len;
    std::memcpy(d_.user_first_name, d_.user_name, len);
    d_.user_first_name[len] = 0;
  }

  void security_line(int n) const {
    d_.users_record[UR_SECURITY] = uint8_t(number(n, 5));
    text(n, d_.security_text, 5);
  }

  void city_line(int n) const {
    text(n, reinterpret_cast<char*>(d_.users_record + UR_CITY), UR_CITY_WIDTH);
  }

  void minutes_line(int n) const { d_.minutes_left = number(n, 5); }

  void page_length_line(int n) const {
    d_.page_length = uint8_t(number(n, 3));
    d_.users_record[UR_PAGE_LENGTH] = d_.page_length;
  }

 private:
  const Lines& lines_;
  DropInfo& d_;
};

void read_dorinfo(const TextDropFile& f, DropInfo& d) {
  f.port_and_speed(4);
  f.name_text(7, d.user_first_name, 15);
  // Line 7, one blank, line 8, cut to 25 characters. The file carries one name, the one
  // the BBS chose; when the sysop asks for one rule for every kind, a last name that is
  // missing or repeats the first (how some BBSes write a one-word handle) is not added, so
  // that the caller is the same player as under the other kinds.
  char first[26] = {}, last[26] = {};
  f.name_text(7, first, 25);
  f.name_text(8, last, 25);
  const bool one_word = !f.has_name(8) || std::strcmp(first, last) == 0;
  char name[52] = {};
  std::strcpy(name, first);
  if (d.name_choice == NAME_AS_KIND || !one_word) {
    size_t len = std::strlen(name);
    name[len++] = ' ';
    std::strcpy(name + len, last);
  }
  std::memcpy(d.user_name, name, 25);
  d.user_name[25] = 0;
  f.city_line(9);
  d.ansi_mode = int16_t((f.number(10, 5) >> 1) & 1);
  f.security_line(11);
  f.minutes_line(12);
}

void read_generic(const TextDropFile& f, DropInfo& d) {
  d.com_port = f.port(2);
  if (d.com_port == 0) std::strcpy(d.connect_speed, "Local");
  f.minutes_line(3);
}

// CALLINFO.BBS line 2: the speed code. A code the table does not know leaves the speed
// empty (an unknown speed, and not a local call).
void callinfo_speed(const TextDropFile& f, DropInfo& d) {
  static const char* const speeds[6] = {"2400", "300", "1200", "9600", "19200", "Local"};
  uint8_t code = f.first_char(2);
  if (code < '0' || code > '5') {
    d.connect_speed[0] = 0;
    return;
  }
  std::strcpy(d.connect_speed, speeds[code - '0']);
  if (code == '5') d.com_port = 0;
}

void read_callinfo(const TextDropFile& f, DropInfo& d) {
  f.name_line(1);
  callinfo_speed(f, d);
  f.city_line(3);
  f.security_line(4);
  f.minutes_line(5);
  d.ansi_mode = int16_t(((int(f.first_char(6)) - 'M') >> 1) & 1);
  d.user_record_no = f.number(8, 5);
  f.page_length_line(23);
  if (f.first_char(29) == 'L') std::strcpy(d.connect_speed, "Local");
  d.com_port = f.port(30);
  f.speed(32, d.dte_speed);
  d.error_corrected = f.yes_no(34);
  f.text(37, d.node_text, 2);
}

// A DOOR32.SYS number line: blanks, an optional sign and digits, blanks, nothing else.
bool strict_number(const TextDropFile& f, int n, long min, long max, long& value) {
  char buf[16];
  f.text(n, buf, 15);
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 99999999) return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return false;
  if (negative) value = -value;
  return value >= min && value <= max;
}

// DOOR32.SYS: comm type, comm handle, baud, BBS software, user record, real name, handle,
// security level, minutes left, emulation, node. Since its first two lines choose the
// caller's line, a file with a line missing or a number that is no number is refused.
bool read_door32(const TextDropFile& f, int lines, DropInfo& d) {
  constexpr int LINES = 11;
  long type, handle, baud, record, security, minutes, emulation, node;
  if (lines < LINES || !strict_number(f, 1, 0, 2, type) ||
      !strict_number(f, 2, -99999999, 99999999, handle) ||
      !strict_number(f, 3, 0, 99999999, baud) ||
      !strict_number(f, 5, -99999999, 99999999, record) ||
      !strict_number(f, 8, -99999999, 99999999, security) ||
      !strict_number(f, 9, -99999999, 99999999, minutes) ||
      !strict_number(f, 10, -99999999, 99999999, emulation) ||
      !strict_number(f, 11, 0, 99999999, node))
    return false;
  auto clamp16 = [](long v) {
    return int16_t(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
  };

  d.door32_comm_type = int16_t(type);
  d.door32_handle = int32_t(handle);
  if (type == 0 && !d.line_given) {
    d.com_port = 0;
    std::strcpy(d.connect_speed, "Local");
  } else {
    d.com_port = 1;  // the UART the program wires to the caller's line
    speed_text(uint64_t(baud), d.connect_speed);
    std::strcpy(d.dte_speed, d.connect_speed);
  }
  d.user_record_no = clamp16(record);
  // Line 6 the real name, line 7 the handle; without --name the handle is taken.
  f.name_line(f.chosen_name_line(6, 7, d.name_choice == NAME_REAL ? 6 : 7));
  f.security_line(8);
  d.minutes_left = clamp16(minutes);
  d.ansi_mode = emulation >= 1 ? 1 : 0;
  char node_text[16];
  std::snprintf(node_text, sizeof node_text, "%ld", node);
  std::memcpy(d.node_text, node_text, 2);
  d.node_text[2] = 0;
  return true;
}

void read_lines52(const TextDropFile& f, DropInfo& d) {
  f.port_and_speed(1);
  f.text(4, d.node_text, 2);
  f.speed(5, d.dte_speed);
  d.local_display_on = f.yes_no(6);
  d.printer_on = f.yes_no(7);
  d.page_bell_on = f.yes_no(8);
  d.caller_alarm_on = f.yes_no(9);
  // Line 10 the caller's name, line 36 (not in the short form) the alias.
  f.name_line(f.chosen_name_line(10, d.dropfile_lines == 31 ? 0 : 36,
                                 d.name_choice == NAME_ALIAS ? 36 : 10));
  f.city_line(11);
  f.security_line(15);
  f.minutes_line(19);
  d.ansi_mode = (f.char_at(20, 1) & 1) == 0 ? 1 : 0;
  f.page_length_line(21);
  d.user_record_no = f.number(26, 5);
  if (d.dropfile_lines == 31) return;  // the short form ends at line 31
  d.error_corrected = f.yes_no(38);
  d.credit_minutes = f.number(42, 5);
}

// ---- Users file -------------------------------------------------------------------------

// A text field: trailing blanks removed (an all-blank field keeps one blank), NUL after.
void copy_trimmed(uint8_t* dest, const uint8_t* src, int width) {
  int len = width;
  while (len > 0 && src[len - 1] == ' ') --len;
  if (len == 0 && width > 0) {
    dest[0] = ' ';
    len = 1;
  } else {
    std::memcpy(dest, src, len);
  }
  dest[len] = 0;
}

void copy_users_fields(const uint8_t* raw, uint8_t* rec, bool old_layout) {
  struct Text {
    int from, width, to;
  };
  static constexpr Text head[] = {{0, 25, 0},   {25, 24, 26}, {49, 12, 51}, {61, 13, 64},
                                  {74, 13, 78}, {87, 6, 92},  {93, 5, 99}};
  for (const Text& t : head) copy_trimmed(rec + t.to, raw + t.from, t.width);
  rec[105] = raw[98];   // expert flag
  rec[107] = raw[99];   // protocol
  rec[109] = raw[100];  // flag byte
  door.protocol_text[0] = char(raw[99]);
  door.protocol_text[1] = 0;
  if (door.user_record_no == 1) std::strcpy(reinterpret_cast<char*>(rec), "SYSOP");
  if (old_layout) return;

  copy_trimmed(rec + 110, raw + 101, 6);
  rec[117] = raw[107];                   // security level
  std::memcpy(rec + 118, raw + 108, 2);  // times on
  rec[120] = raw[110];                   // page length
  door.page_length = raw[110];
  std::memcpy(rec + 122, raw + 111, 4);  // files uploaded, downloaded
  std::memcpy(rec + 126, raw + 115, 8);
  copy_trimmed(rec + 134, raw + 123, 30);
  copy_trimmed(rec + 165, raw + 153, 30);
  std::memcpy(rec + 196, raw + 183, 2);   // minutes used
  copy_trimmed(rec + 198, raw + 185, 6);  // expiry date
  rec[205] = raw[191];
  rec[206] = raw[192];
  for (int i = 0; i < 3; ++i) {  // conference flag sets
    std::memcpy(rec + 207 + 6 * i, raw + 193 + 5 * i, 5);
    rec[212 + 6 * i] = 0;
  }
  std::memcpy(rec + 226, raw + 208, 16);  // download and upload totals
  rec[242] = raw[224];                    // delete flag
  std::memcpy(rec + 244, raw + 225, 4);
  std::memcpy(rec + 248, raw + 229, 156);
}

void users_message(const char* text) {
  local_print(text);
  local_print("\n");
}

void release_users_image() {
  door.users_storage.reset();
  door.users_image = nullptr;
}

void close_users_file() {
  int21_close(door.users_handle);
  door.users_handle = -1;
}

}  // namespace

void speed_text(uint64_t bits_per_second, char (&text)[6]) {
  constexpr uint64_t MOST = 999999999999;  // 999G9, the most the short form can say
  if (bits_per_second > MOST) bits_per_second = MOST;
  if (bits_per_second <= 99999) {
    std::snprintf(text, sizeof text, "%u", unsigned(bits_per_second));
    return;
  }
  // The smallest unit that leaves at most three digits before its letter, and one digit
  // after it when that digit is not 0: 115k2, 128k, 1M5, 999G9. Cut, never rounded up.
  static constexpr struct {
    uint64_t size;
    char letter;
  } units[] = {{1000, 'k'}, {1000000, 'M'}, {1000000000, 'G'}};
  size_t u = 0;
  while (u + 1 < std::size(units) && bits_per_second / units[u].size > 999) ++u;
  const unsigned whole = unsigned(bits_per_second / units[u].size);  // 1 to 999
  const unsigned tenth = unsigned(bits_per_second % units[u].size / (units[u].size / 10));
  std::snprintf(text, sizeof text, "%u", whole);
  size_t len = std::strlen(text);  // at most 3
  text[len++] = units[u].letter;
  if (tenth != 0) text[len++] = char('0' + tenth);
  text[len] = 0;
}

void blank_control_bytes(char* name) {
  for (char* p = name; *p; ++p)
    if (is_control_byte(uint8_t(*p))) *p = ' ';
}

// ---- The drop file as a value ---------------------------------------------------------

DropInfo drop_info_of(const DoorState& state) {
  DropInfo info;
#define KORVA_COPY_IN(name) std::memcpy(&info.name, &state.name, sizeof info.name);
  KORVA_DROP_FIELDS(KORVA_COPY_IN)
#undef KORVA_COPY_IN
  return info;
}

void apply_drop_info(const DropInfo& info) {
#define KORVA_COPY_OUT(name) std::memcpy(&door.name, &info.name, sizeof info.name);
  KORVA_DROP_FIELDS(KORVA_COPY_OUT)
#undef KORVA_COPY_OUT
}

// ---- PCBOARD.SYS -------------------------------------------------------------------------

std::optional<DropInfo> parse_pcboard_sys(std::span<const uint8_t> bytes, DropInfo d) {
  if (bytes.empty()) return std::nullopt;
  // Bytes past the end of a short file read as zero; the tables need 144.
  uint8_t image[PCBOARD_TABLE_BYTES] = {};
  std::memcpy(image, bytes.data(), std::min(bytes.size(), sizeof image));
  bool blank_fields = true;
  for (int i = 9; i < 29 && blank_fields; ++i) blank_fields = image[i] == ' ';
  if (blank_fields) return std::nullopt;

  d.pcboard_read = 1;
  d.local_display_on = flag_at(image, 0);
  d.printer_on = flag_at(image, 2);
  d.page_bell_on = flag_at(image, 4);
  d.caller_alarm_on = flag_at(image, 6);
  d.pcboard_old_layout = image[114] == ':' ? 0 : 1;
  if (d.pcboard_old_layout)
    read_old_layout(image, d);
  else
    read_new_layout(image, d);
  return d;
}

int16_t read_pcboard_sys(const char* path, int size) {
  if (!open_image(path, size < PCBOARD_TABLE_BYTES ? PCBOARD_TABLE_BYTES : size,
                  OPEN_READ_WRITE | DENY_ALL))
    return 1;
  int got = -1;
  if (int21_seek(door.dropfile_handle, 0, SEEK_START) == 0)
    got = int21_read(door.dropfile_handle, door.dropfile_image, size);
  int21_seek(door.dropfile_handle, 0, SEEK_START);
  std::optional<DropInfo> info;
  if (got > 0) info = parse_pcboard_sys({door.dropfile_image, size_t(got)}, drop_info_of(door));
  if (!info) return refuse(path);
  apply_drop_info(*info);
  return 0;
}

// ---- Text drop files ---------------------------------------------------------------------

std::optional<DropInfo> parse_text_dropfile(std::span<const uint8_t> bytes, DropInfo d) {
  // A DOOR32.SYS is a few hundred bytes: one that fills the buffer and goes on is no drop
  // file, and its first lines are not to be trusted with the choice of the caller's line.
  if (bytes.empty() || (d.drop_is_door32 && bytes.size() > size_t(TEXT_IMAGE_SIZE)))
    return std::nullopt;
  const int got = int(std::min(bytes.size(), size_t(TEXT_IMAGE_SIZE)));
  // The copy that is split into lines, with the Ctrl-Z the data is closed with.
  const auto copy = std::make_unique<char[]>(TEXT_IMAGE_SIZE + 1);
  std::memcpy(copy.get(), bytes.data(), size_t(got));
  copy[got] = char(CTRL_Z);
  const auto split = std::make_unique<Lines>();
  Lines& lines = *split;
  int ends = split_lines(copy.get(), got, lines);
  // The count is 8 bits wide; it stops at 255 rather than wrapping back to a short form.
  d.dropfile_lines = uint8_t(ends > 255 ? 255 : ends);

  d.local_display_on = 1;
  d.pcboard_read = 0;
  d.pcboard_old_layout = 0;
  d.use_users_file = 0;
  TextDropFile file(lines, d);
  if (d.drop_is_door32) {
    if (!read_door32(file, lines.count, d)) return std::nullopt;
  } else if (d.drop_is_dorinfo)
    read_dorinfo(file, d);
  else if (d.drop_is_generic)
    read_generic(file, d);
  else if (d.drop_is_callinfo)
    read_callinfo(file, d);
  else
    read_lines52(file, d);
  return d;
}

int16_t read_text_dropfile(const char* path) {
  // Opened for reading only: the file is never written, and a sysop's read-only drop file
  // must not look missing.
  if (!open_image(path, TEXT_IMAGE_SIZE, OPEN_READ | DENY_NONE)) return 1;
  int got = int21_read(door.dropfile_handle, door.dropfile_image, TEXT_IMAGE_SIZE);
  // One byte past the buffer tells the reader the file goes on.
  uint8_t more;
  const bool goes_on = door.drop_is_door32 && got == TEXT_IMAGE_SIZE &&
                       int21_read(door.dropfile_handle, &more, 1) > 0;
  std::optional<DropInfo> info;
  if (got > 0 && !goes_on)
    info = parse_text_dropfile({door.dropfile_image, size_t(got)}, drop_info_of(door));
  if (!info) return refuse(path);
  apply_drop_info(*info);

  int hour, minute, second;
  int21_get_time(hour, minute, second);
  const int fields[2] = {hour, minute};
  for (int i = 0; i < 2; ++i) {
    door.logon_time[3 * i] = char('0' + fields[i] / 10 % 10);
    door.logon_time[3 * i + 1] = char('0' + fields[i] % 10);
  }
  door.logon_time[2] = ':';
  door.logon_time[5] = 0;
  door.dropfile_readonly = 1;
  return 0;
}

// ---- Users file --------------------------------------------------------------------------

int16_t read_users_record(const char* path, int record_size, uint8_t* record) {
  // At least a whole 400-byte record: door_exit writes 400 bytes of it back.
  constexpr int FULL_RECORD = 400;
  if (record_size <= 0) {
    users_message("Unable to allocate memory");
    return 0;
  }
  int alloc = record_size < FULL_RECORD ? FULL_RECORD : record_size;
  door.users_image = allocate(door.users_storage, alloc);
  if (!door.users_image) {
    users_message("Unable to allocate memory");
    return 0;
  }
  door.users_handle = int16_t(int21_open(path ? path : "", OPEN_READ_WRITE | DENY_NONE));
  if (door.users_handle < 0) {
    door.users_handle = -1;
    release_users_image();
    users_message("Unable to open USERS file!");
    return 0;
  }
  door.users_record_changed = 0;

  long stride = door.pcboard_old_layout == 1 ? 256 : 400;
  long position = (long(door.user_record_no) - 1) * stride;
  // Record numbers start at 1: anything below has no place in the file.
  if (door.user_record_no < 1 || int21_seek(door.users_handle, position, SEEK_START) < 0) {
    close_users_file();
    release_users_image();
    users_message("Error finding USER record!");
    return 0;
  }
  // A record cut short by the end of the file is no record.
  if (int21_read(door.users_handle, door.users_image, record_size) != record_size) {
    close_users_file();
    release_users_image();
    users_message("Error reading USERS");
    return 0;
  }
  // Back to the record's start, so that it can be written back.
  int21_seek(door.users_handle, position, SEEK_START);
  // The field table needs 385 bytes of the raw record; a smaller record_size reads as zero.
  copy_users_fields(door.users_image, record, door.pcboard_old_layout == 1);
  return 1;
}

// ---- PORT: option ------------------------------------------------------------------------

int parse_port_word(const char* word, uint16_t& base, int& irq) {
  constexpr int TAKEN = 15;
  if (!word || !*word) return 0;
  char option[TAKEN + 1] = {};
  for (int n = 0; n < TAKEN && word[n]; ++n)
    option[n] = char(std::toupper(static_cast<unsigned char>(word[n])));
  if (!std::strstr(option, "PORT")) return 0;

  const char* first_colon = nullptr;
  const char* second_colon = nullptr;
  int colons = 0;
  for (const char* p = option; *p; ++p) {
    if (*p != ':') continue;
    ++colons;
    if (colons == 1) first_colon = p;
    if (colons == 2) second_colon = p;
  }
  if (colons != 2) return -1;
  base = 0;
  int digits = 0;
  for (const char* a = first_colon + 1; a < second_colon && digits < 4; ++a, ++digits)
    base = uint16_t(base * 16 + (*a <= '9' ? *a - '0' : *a - 55));
  if (digits == 0) return -1;
  // The IRQ: the decimal value of up to two characters. Without a digit there is no IRQ
  // (not the timer's 0), and a negative one is none either.
  char text[3] = {};
  std::strncpy(text, second_colon + 1, 2);
  const char* q = text;
  while (*q == ' ') ++q;
  bool negative = false;
  if (*q == '-' || *q == '+') negative = *q++ == '-';
  irq = 0;
  digits = 0;
  for (; *q >= '0' && *q <= '9'; ++q, ++digits) irq = irq * 10 + (*q - '0');
  return digits > 0 && !negative && irq < 8 ? 1 : -1;
}

int16_t parse_port_option(const char* third_word, const char* second_word) {
  uint16_t base = 0;
  int irq = 0;
  int found = 0;
  for (const char* word : {third_word, second_word})
    if ((found = parse_port_word(word, base, irq)) != 0) break;
  if (found == 0) return 1;
  if (found < 0) {
    door.local_mode = 1;
    local_print("Error in \"PORT\" usage: PORT:03F8:4\n");
    return 0;
  }
  door.com_base = base;
  door.com_vector = uint8_t(irq + 8);
  door.com_pic_mask = uint8_t(1 << irq);
  door.port_option_given = 1;
  door.local_mode = 0;
  return 1;
}
