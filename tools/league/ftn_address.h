// An FTN address (zone:net/node.point) as the league and binkd write it, and where a
// Binkley-style outbound (BSO) keeps the flow files for it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace league {

struct FtnAddress {
  unsigned zone = 0, net = 0, node = 0, point = 0;
  bool operator==(const FtnAddress&) const = default;
  bool operator<(const FtnAddress& o) const;
  // "2:5020/100" (".P" only for a point).
  std::string text() const;
  // A name for files kept per address: "2.5020.100.0".
  std::string file_key() const;
};

// "Z:N/F" or "Z:N/F.P" (an optional "@domain" is ignored); each part 0-65535, zone and net
// at least 1. Nothing else is accepted.
std::optional<FtnAddress> parse_address(std::string_view text);

// The flow file of `to` in the outbound whose default zone is `default_zone`, relative to
// the directory that holds the outbound (`outbound` its last path part): "outb/139c0064.hlo",
// "outb.003/...", "outb/139c0064.pnt/00000001.flo". `flavour` is 'f' (normal), 'h' (hold),
// 'c' (crash). The busy flag is the same name with ".bsy".
std::string flow_name(const std::string& outbound_folder, unsigned default_zone,
                      const FtnAddress& to, char flavour);
std::string busy_name(const std::string& outbound_folder, unsigned default_zone,
                      const FtnAddress& to);

}  // namespace league
