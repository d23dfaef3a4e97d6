/*
 * Turns FTN address text into numbers and back, and builds the names a node has in a Binkley-style
 * outbound. parse_address peels the parts off the front of one string_view with take_number, which
 * moves the view past what it read. flow_name and busy_name share node_base, so a node's flow file
 * and busy flag differ in suffix alone.
 */
#include "league/ftn_address.h"

#include <cstdio>
#include <tuple>

namespace league {

namespace {

// Digits up to `stop` (or the end), as a number no larger than 65535.
bool take_number(std::string_view& s, char stop, unsigned& out) {
  size_t n = 0;
  unsigned value = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    value = value * 10 + unsigned(s[n] - '0');
    // A sixth digit fails even when the value is small, so 00001 passes and 000001 does not; out
    // is written only on success. A stop of 0 leaves the rest in s for the caller to judge.
    if (value > 65535 || ++n > 5) return false;
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  if (stop) {
    if (s.empty() || s[0] != stop) return false;
    s.remove_prefix(1);
  }
  out = value;
  return true;
}

std::string hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

// The outbound folder of the address's zone, then the node's base name within it.
std::string node_base(const std::string& outbound_folder, unsigned default_zone,
                      const FtnAddress& to) {
  // For 3:5020/100.1 with folder outb and default zone 2 this gives
  // outb.003/139c0064.pnt/00000001.
  std::string out = outbound_folder;
  if (to.zone != default_zone) out += "." + hex(to.zone, 3);
  out += "/" + hex(to.net, 4) + hex(to.node, 4);
  if (to.point) out += ".pnt/" + hex(to.point, 8);
  return out;
}

}  // namespace

bool FtnAddress::operator<(const FtnAddress& o) const {
  return std::tie(zone, net, node, point) < std::tie(o.zone, o.net, o.node, o.point);
}

std::string FtnAddress::text() const {
  std::string out = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  if (point) out += "." + std::to_string(point);
  return out;
}

std::string FtnAddress::file_key() const {
  return std::to_string(zone) + "." + std::to_string(net) + "." + std::to_string(node) + "." +
         std::to_string(point);
}

std::optional<FtnAddress> parse_address(std::string_view s) {
  if (const size_t at = s.find('@'); at != std::string_view::npos) s = s.substr(0, at);
  FtnAddress a;
  if (!take_number(s, ':', a.zone) || !take_number(s, '/', a.net)) return std::nullopt;
  if (!take_number(s, 0, a.node)) return std::nullopt;
  if (!s.empty()) {
    if (s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    if (!take_number(s, 0, a.point) || !s.empty()) return std::nullopt;
  }
  // Node 0 is allowed, and a point written as .0 gives the same address as none.
  if (a.zone == 0 || a.net == 0) return std::nullopt;
  return a;
}

std::string flow_name(const std::string& outbound_folder, unsigned default_zone,
                      const FtnAddress& to, char flavour) {
  return node_base(outbound_folder, default_zone, to) + "." + flavour + "lo";
}

std::string busy_name(const std::string& outbound_folder, unsigned default_zone,
                      const FtnAddress& to) {
  return node_base(outbound_folder, default_zone, to) + ".bsy";
}

}  // namespace league
