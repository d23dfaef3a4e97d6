#include "game/shared_update.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/file_layouts.h"
#include "host/door_log.h"
#include "host/writable.h"
#include "pc/dos_stream.h"
#include "platform/platform.h"

namespace {

using namespace layouts;

// Each file is written beside the one it replaces and renamed over it, so a reader (the
// BBS showing the bulletin, another node) never meets half a file.
constexpr const char* INDEX_TEMP = "INDEX.TMP";
constexpr const char* BULLETIN_TEMP = "KORVAHS.TMP";

// A rewritten record must still begin with these: its name and its number.
constexpr size_t IDENTITY_BYTES = DATE_AT;
constexpr const char* INTENT_MAGIC = "KORVA.JNL 1\n";

// An intent file the last node lock found and could not read: it may hold a stopped node's
// update, which is neither applied nor removed while it is there.
bool intent_unread = false;

void local_message(const char* text) {
  int21_write(2, text, int(std::strlen(text)));
}

// The bytes are taken as unsigned, so a character above 127 gives the same sum whether char is
// signed or not.
uint32_t checksum(const std::string& bytes) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

std::string read_whole(pc::DosStream* f) {
  std::string out;
  char buf[512];
  for (size_t n; (n = pc::dos_fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

// Bytes [at, at + length) of the file, fewer at its end.
std::string read_at(pc::DosStream* f, long at, long length) {
  std::string out(size_t(length), '\0');
  if (pc::dos_fseek(f, at, SEEK_SET) != 0) return {};
  out.resize(pc::dos_fread(out.data(), 1, out.size(), f));
  return out;
}

bool record_write_fits(pc::DosStream* f, long size, const RecordWrite& w) {
  // Checked before the subtraction below, which therefore cannot go negative. With 81-byte
  // records, a size of 850 and an offset of 810 ask for 40 bytes.
  if (w.offset < 0 || w.offset > size) return false;
  return record_write_fits(size,
                           read_at(f, w.offset, std::min<long>(RECORD_BYTES, size - w.offset)), w);
}

// The cut of KRVAUSER.FIL, then its record writes, each checked against the file as the cut
// leaves it before anything is written.
bool write_records(const SharedUpdate& u) {
  pc::DosStream* f = pc::dos_fopen(RECORDS_FILE, "r+b");
  if (!f) return false;
  bool ok = pc::dos_fseek(f, 0, SEEK_END) == 0;
  long size = pc::dos_ftell(f);
  if (u.records_cut) {
    ok = ok && records_cut_fits(size, *u.records_cut);
    size = std::min(size, *u.records_cut);
  }
  for (const RecordWrite& w : u.records) ok = ok && record_write_fits(f, size, w);
  if (ok && u.records_cut) ok = pc::dos_chsize(f, *u.records_cut) == 0;
  for (const RecordWrite& w : u.records) {
    if (!ok) break;
    ok = pc::dos_fseek(f, w.offset, SEEK_SET) == 0 &&
         pc::dos_fwrite(w.bytes.data(), 1, w.bytes.size(), f) == w.bytes.size();
  }
  if (ok) ok = pc::dos_fcommit(f) == 0;
  if (pc::dos_fclose(f) != 0) ok = false;
  return ok;
}

// Writes a whole file beside `target` and renames it over `target`; false when any step
// failed (the target is then as it was).
bool replace_file(const char* temp, const char* target, const std::string& text) {
  // A new file each time: whatever a stopped node (or anyone) left at the name goes first,
  // the name itself and never what a link there points to.
  pc::dos_remove(temp);
  pc::DosStream* out = pc::dos_fopen(temp, "wx");
  if (!out) return false;
  bool written = pc::dos_fwrite(text.data(), 1, text.size(), out) == text.size();
  written = pc::dos_fcommit(out) == 0 && written;
  if (pc::dos_fclose(out) != 0 || !written || pc::dos_replace(temp, target) != 0) {
    pc::dos_remove(temp);
    return false;
  }
  return true;
}

// Why index.hs and KORVA.HS cannot both be replaced: one of the names holds what no file is
// put in place of (a directory, a pipe, a device). Empty when both can be.
std::string why_files_not_replaceable(const SharedUpdate& u) {
  for (const auto& [text, name] : {std::pair{&u.index, INDEX_FILE}, {&u.bulletin, BULLETIN_FILE}}) {
    if (!*text) continue;
    const std::string path = pc::resolve_dos_path(name, true);
    const std::string kind = host::kind_if_not_regular(path.empty() ? name : path, false);
    if (!kind.empty()) return std::string(name) + " is " + kind + ", not a regular file";
  }
  return {};
}

UpdateResult apply_steps(const SharedUpdate& u) {
  UpdateResult r;
  if ((u.records_cut || !u.records.empty()) && !write_records(u))
    return UpdateResult{false, false, false};
  // The index and the bulletin change together or not at all, so they never disagree.
  if (const std::string why = why_files_not_replaceable(u); !why.empty()) {
    warn_sysop("\r\n" + why + ": index.hs and KORVA.HS are left as they were\r\n");
    r.index = !u.index;
    r.bulletin = !u.bulletin;
    return r;
  }
  if (u.index && !replace_file(INDEX_TEMP, INDEX_FILE, *u.index)) r.index = r.bulletin = false;
  if (u.bulletin && r.index && !replace_file(BULLETIN_TEMP, BULLETIN_FILE, *u.bulletin))
    r.bulletin = false;
  return r;
}

bool write_intent(const std::string& bytes) {
  pc::dos_remove(INTENT_FILE);  // finished or dropped before any new update: made anew
  pc::DosStream* f = pc::dos_fopen(INTENT_FILE, "wbx");
  if (!f) return false;
  bool ok = pc::dos_fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = pc::dos_fcommit(f) == 0 && ok;
  if (pc::dos_fclose(f) != 0) ok = false;
  if (!ok) pc::dos_remove(INTENT_FILE);
  return ok;
}

// A decimal field ended by `end`, at `at`; advances past `end`.
bool take_number(const std::string& s, size_t& at, char end, long& value) {
  size_t stop = s.find(end, at);
  // An empty field or one over ten characters fails, and `at` moves only on success: for "162 P"
  // ended by a space the value is 162 and `at` goes from 0 to 4.
  if (stop == std::string::npos || stop == at || stop - at > 10) return false;
  value = 0;
  for (size_t i = at; i < stop; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  at = stop + 1;
  return true;
}

bool take_bytes(const std::string& s, size_t& at, std::string& out) {
  long length;
  // take_number leaves `at` no further than the end of the string, so the subtraction cannot wrap.
  if (!take_number(s, at, '\n', length) || size_t(length) > s.size() - at) return false;
  out = s.substr(at, size_t(length));
  at += size_t(length);
  return true;
}

}  // namespace

void warn_sysop(const std::string& text) {
  local_message(text.c_str());
  host::notify_headless(text);
}

bool record_write_fits(long size, std::string_view at_offset, const RecordWrite& w) {
  if (w.bytes.size() != size_t(RECORD_BYTES) || w.offset < 0 || w.offset % RECORD_BYTES)
    return false;
  if (w.append) {
    // Not yet written, or written in part or whole by a node that was killed.
    if (size < w.offset || size > w.offset + RECORD_BYTES || !w.was.empty()) return false;
    // A new record holds the number of its place.
    char number[6] = {};
    std::memcpy(number, w.bytes.data() + NUMBER_AT, 5);
    if (std::strtol(number, nullptr, 10) != w.offset / RECORD_BYTES + 1) return false;
    return at_offset == std::string_view(w.bytes).substr(0, size_t(size - w.offset));
  }
  if (size < w.offset + RECORD_BYTES) return false;
  const std::string_view identity = at_offset.substr(0, IDENTITY_BYTES);
  if (identity == std::string_view(w.bytes).substr(0, IDENTITY_BYTES)) return true;
  // A change of name keeps the record's number.
  return w.was.size() == IDENTITY_BYTES && identity == w.was &&
         w.was.compare(NUMBER_AT, IDENTITY_BYTES - NUMBER_AT, w.bytes, NUMBER_AT,
                       IDENTITY_BYTES - NUMBER_AT) == 0;
}

bool records_cut_fits(long size, long cut) {
  return cut >= 0 && cut <= size && cut % RECORD_BYTES == 0;
}

std::string encode_intent(const SharedUpdate& u) {
  std::string out = INTENT_MAGIC;
  if (u.records_cut) out += "T " + std::to_string(*u.records_cut) + "\n";
  for (const RecordWrite& w : u.records) {
    const char* kind = w.append ? " A " : w.was.empty() ? " P " : " C ";
    out += "R " + std::to_string(w.offset) + kind + std::to_string(w.bytes.size()) + "\n" + w.bytes;
    if (!w.append && !w.was.empty()) out += std::to_string(w.was.size()) + "\n" + w.was;
  }
  if (u.index) out += "I " + std::to_string(u.index->size()) + "\n" + *u.index;
  if (u.bulletin) out += "B " + std::to_string(u.bulletin->size()) + "\n" + *u.bulletin;
  char end[16];
  std::snprintf(end, sizeof end, "E %08x\n", unsigned(checksum(out)));
  return out + end;
}

std::optional<SharedUpdate> decode_intent(const std::string& s) {
  const size_t magic = std::strlen(INTENT_MAGIC);
  if (s.compare(0, magic, INTENT_MAGIC) != 0) return std::nullopt;
  SharedUpdate u;
  size_t at = magic;
  while (at + 2 <= s.size() && s[at + 1] == ' ') {
    const char kind = s[at];
    at += 2;
    if (kind == 'E') {
      char end[16];
      std::snprintf(end, sizeof end, "%08x\n", unsigned(checksum(s.substr(0, at - 2))));
      if (s.compare(at, std::string::npos, end) != 0) return std::nullopt;
      return u;
    }
    if (kind == 'T') {
      long cut;
      if (u.records_cut || !u.records.empty() || !take_number(s, at, '\n', cut))
        return std::nullopt;
      u.records_cut = cut;
    } else if (kind == 'R') {
      RecordWrite w;
      if (!take_number(s, at, ' ', w.offset) || at + 2 > s.size()) return std::nullopt;
      const char how = s[at];
      if ((how != 'A' && how != 'P' && how != 'C') || s[at + 1] != ' ') return std::nullopt;
      w.append = how == 'A';
      at += 2;
      if (!take_bytes(s, at, w.bytes)) return std::nullopt;
      if (how == 'C' && (!take_bytes(s, at, w.was) || w.was.empty())) return std::nullopt;
      u.records.push_back(std::move(w));
    } else if (kind == 'I' || kind == 'B') {
      std::string text;
      if (!take_bytes(s, at, text)) return std::nullopt;
      (kind == 'I' ? u.index : u.bulletin) = std::move(text);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // cut short: it never reached its end mark
}

UpdateResult apply_shared_update(const SharedUpdate& update) {
  if (intent_unread) {
    // The intent file is left for the sysop: the records alone (one file, each write
    // checked against the record as it stands) are saved without one; the index and the
    // bulletin wait, as the stopped node's update would replace them whole.
    SharedUpdate records_only = update;
    records_only.index.reset();
    records_only.bulletin.reset();
    UpdateResult r = apply_steps(records_only);
    r.index = r.index && !update.index;
    r.bulletin = r.bulletin && !update.bulletin;
    return r;
  }
  const bool journaled = write_intent(encode_intent(update));
  const UpdateResult result = apply_steps(update);
  if (journaled) pc::dos_remove(INTENT_FILE);
  return result;
}

void finish_pending_update() {
  intent_unread = false;
  const std::string path = pc::resolve_dos_path(INTENT_FILE);
  if (path.empty()) return;  // no update was left
  pc::DosStream* f = pc::dos_fopen(INTENT_FILE, "rb");
  if (!f) {
    // Nothing but a regular file is ever read (a named pipe would hold the lock for ever).
    // Something else at the name cannot be an update a node left: it is made anew at the
    // next update. A regular file that cannot be read may hold one: left alone.
    const std::string kind = host::kind_if_not_regular(path, true);
    if (!kind.empty()) {
      warn_sysop("\r\nKORVA.JNL is " + kind +
                 ", not a regular file: it is not read and holds no update to finish\r\n");
    } else {
      intent_unread = true;
      warn_sysop(
          "\r\nKORVA.JNL cannot be read: the update a stopped node may have left is not "
          "applied; until the sysop removes it only scores are saved, the bulletin stays as "
          "it is\r\n");
    }
    return;
  }
  const std::string bytes = read_whole(f);
  pc::dos_fclose(f);
  if (const std::optional<SharedUpdate> update = decode_intent(bytes)) {
    const UpdateResult r = apply_steps(*update);
    if (!r.records || !r.index || !r.bulletin)
      local_message("\r\nKORVA.JNL: the update a stopped node left could not be finished\r\n");
  }
  pc::dos_remove(INTENT_FILE);
}
