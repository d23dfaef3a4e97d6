/*
 * Packs and unpacks the messages between a door and its watchers. On the sending side a payload is
 * built and append_message puts the header before it; on the receiving side MessageReader finds
 * the message boundaries in the stream, and the parse function for that type checks and decodes
 * the payload. Each parser mirrors its append function byte for byte, so the two must change
 * together. The reader passes on types it does not know, leaving them to its caller.
 */
#include "host/watch_protocol.h"

#include "host/cp437_table.h"

namespace host::watch {

namespace {
constexpr char SEPARATOR = '\t';

std::string without_separators(std::string text) {
  // A tab left inside a field would look like a field boundary, and parse_info would then refuse
  // the whole message.
  for (char& c : text)
    if (c == SEPARATOR || c == '\n' || c == '\r') c = ' ';
  return text;
}
}  // namespace

void append_message(std::string& out, uint8_t type, const std::string& payload) {
  // A longer payload is cut, so the length sent matches the bytes that follow and stays within
  // what the reader accepts. A frame's 25 * 80 * 2 + 2 = 4002 bytes are sent as A2h 0Fh.
  size_t len = payload.size() < MAX_PAYLOAD ? payload.size() : MAX_PAYLOAD;
  out.push_back(char(type));
  out.push_back(char(len & 0xFF));
  out.push_back(char(len >> 8));
  out.append(payload, 0, len);
}

void append_frame(std::string& out, const ScreenFrame& frame) {
  std::string payload;
  payload.reserve(FRAME_PAYLOAD);
  for (const auto& row : frame.cells)
    for (const ScreenCell& cell : row) {
      payload.push_back(char(cell.ch));
      payload.push_back(char(cell.attr));
    }
  payload.push_back(char(frame.cursor_row));
  payload.push_back(char(frame.cursor_col));
  append_message(out, FRAME, payload);
}

void append_key(std::string& out, const TermKey& key) {
  std::string payload{char(key.kind), char(key.code & 0xFF), char(key.code >> 8)};
  append_message(out, KEY, payload);
}

void append_info(std::string& out, const DoorInfo& info) {
  append_message(out, INFO,
                 without_separators(info.node) + SEPARATOR + without_separators(info.caller) +
                     SEPARATOR + without_separators(info.doing) + SEPARATOR +
                     without_separators(info.since));
}

bool parse_frame(const std::string& payload, ScreenFrame& frame) {
  if (payload.size() != FRAME_PAYLOAD) return false;
  size_t at = 0;
  for (auto& row : frame.cells)
    for (ScreenCell& cell : row) {
      cell.ch = uint8_t(payload[at++]);
      cell.attr = uint8_t(payload[at++]);
    }
  // The cells are already overwritten by now, so after a false return `frame` holds a mixture and
  // should not be drawn.
  int row = uint8_t(payload[at]), col = uint8_t(payload[at + 1]);
  if (row >= ScreenFrame::ROWS || col >= ScreenFrame::COLS) return false;
  frame.cursor_row = row;
  frame.cursor_col = col;
  return true;
}

bool parse_key(const std::string& payload, TermKey& key) {
  if (payload.size() != 3) return false;
  uint8_t kind = uint8_t(payload[0]);
  if (kind != TermKey::KEY && kind != TermKey::BREAK) return false;
  key.kind = TermKey::Kind(kind);
  key.code = uint16_t(uint8_t(payload[1]) | uint8_t(payload[2]) << 8);
  return true;
}

bool parse_info(const std::string& payload, DoorInfo& info) {
  std::string* fields[] = {&info.node, &info.caller, &info.doing, &info.since};
  size_t start = 0;
  for (size_t i = 0; i < std::size(fields); ++i) {
    size_t end = payload.find(SEPARATOR, start);
    bool last = i + 1 == std::size(fields);
    // The first three fields must end in a separator and the last must not, so exactly three tabs
    // pass; empty fields are allowed. On false, earlier fields may already have been replaced.
    if (last != (end == std::string::npos)) return false;
    *fields[i] = payload.substr(start, last ? std::string::npos : end - start);
    start = end + 1;
  }
  return true;
}

void MessageReader::feed(const uint8_t* bytes, size_t len) {
  // With everything consumed, the buffer can be emptied without moving any bytes.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(reinterpret_cast<const char*>(bytes), len);
}

bool MessageReader::next(Message& message) {
  if (broken_ || buffer_.size() - start_ < HEADER) return false;
  size_t len = uint8_t(buffer_[start_ + 1]) | size_t(uint8_t(buffer_[start_ + 2])) << 8;
  // After a bad length the start of the next message cannot be found, so broken_ stays set and
  // later calls return false.
  if (len > MAX_PAYLOAD) {
    broken_ = true;
    return false;
  }
  // An incomplete message leaves start_ where it is, and its header is read again on the next
  // call.
  if (buffer_.size() - start_ < HEADER + len) return false;
  message.type = uint8_t(buffer_[start_]);
  message.payload.assign(buffer_, start_ + HEADER, len);
  start_ += HEADER + len;
  // Erasing just after more than MAX_PAYLOAD consumed bytes saves moving the rest for each small
  // message. start_ counts from the buffer's front, so it must go back to 0 with the erase.
  if (start_ > MAX_PAYLOAD) {  // keep the buffer from growing with a long stream
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return true;
}

std::string printable(const std::string& cp437) {
  std::string out;
  for (char c : cp437) {
    // char may be signed, which would make bytes from 80h up negative and unfit as a table index.
    uint8_t ch = uint8_t(c);
    if (ch < 0x20 || ch == 0x7F)
      out.push_back('?');
    else if (ch < 0x80)
      out.push_back(c);
    else
      append_utf8(out, cp437_to_unicode[ch]);
  }
  return out;
}

}  // namespace host::watch
