// A capture file of IPv4 packets between two loopback hosts, written by
// hand (classic pcap, Ethernet link type), so that an outside dissector can
// read messages the library encoded. UDP datagrams, and TCP segments that
// keep a sequence number per direction; IP, UDP and TCP checksums are real.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rpc_test {

class pcap_file {
public:
  using bytes = std::vector<unsigned char>;

  // Ports are the client's and the server's; packets go from the client
  // (10.0.0.1) to the server (10.0.0.2) or back.
  pcap_file(uint16_t client_port, uint16_t server_port) : client_port_(client_port), server_port_(server_port) {
    put32le(0xA1B2C3D4);
    put16le(2);
    put16le(4);
    put32le(0);     // this zone
    put32le(0);     // accuracy
    put32le(65535); // snapshot length
    put32le(1);     // Ethernet
  }

  void udp(bool to_server, const bytes &payload) {
    bytes segment;
    put16be(segment, to_server ? client_port_ : server_port_);
    put16be(segment, to_server ? server_port_ : client_port_);
    put16be(segment, static_cast<uint16_t>(8 + payload.size()));
    put16be(segment, 0);
    segment.insert(segment.end(), payload.begin(), payload.end());
    finish_transport(segment, 17, to_server, 6);
  }

  void tcp(bool to_server, const bytes &payload) {
    uint32_t &seq = to_server ? client_seq_ : server_seq_;
    uint32_t ack = to_server ? server_seq_ : client_seq_;
    bytes segment;
    put16be(segment, to_server ? client_port_ : server_port_);
    put16be(segment, to_server ? server_port_ : client_port_);
    put32be(segment, seq);
    put32be(segment, ack);
    segment.push_back(5 << 4); // header of five words
    segment.push_back(0x18);   // PSH, ACK
    put16be(segment, 65535);
    put16be(segment, 0); // checksum, filled below
    put16be(segment, 0);
    segment.insert(segment.end(), payload.begin(), payload.end());
    seq += static_cast<uint32_t>(payload.size());
    finish_transport(segment, 6, to_server, 16);
  }

  bool save(const std::string &path) const {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data_.data(), 1, data_.size(), f) == data_.size();
    return std::fclose(f) == 0 && ok;
  }

private:
  static constexpr uint32_t client_ip = 0x0A000001, server_ip = 0x0A000002;
  uint16_t client_port_, server_port_;
  uint32_t client_seq_ = 1000, server_seq_ = 50000;
  uint32_t frames_ = 0;
  bytes data_;

  static void put16be(bytes &b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
  }
  static void put32be(bytes &b, uint32_t v) {
    put16be(b, static_cast<uint16_t>(v >> 16));
    put16be(b, static_cast<uint16_t>(v));
  }
  void put16le(uint16_t v) {
    data_.push_back(static_cast<unsigned char>(v));
    data_.push_back(static_cast<unsigned char>(v >> 8));
  }
  void put32le(uint32_t v) {
    put16le(static_cast<uint16_t>(v));
    put16le(static_cast<uint16_t>(v >> 16));
  }

  static uint32_t sum16(const unsigned char *p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t{p[i]} << 8 | p[i + 1];
    if (n % 2) sum += uint32_t{p[n - 1]} << 8;
    return sum;
  }
  static uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
  }

  // Checksums the transport segment over its pseudo-header, wraps it in
  // IPv4 and Ethernet and appends the frame.
  void finish_transport(bytes &segment, uint8_t protocol, bool to_server, size_t checksum_at) {
    uint32_t src = to_server ? client_ip : server_ip, dst = to_server ? server_ip : client_ip;
    bytes pseudo;
    put32be(pseudo, src);
    put32be(pseudo, dst);
    put16be(pseudo, protocol);
    put16be(pseudo, static_cast<uint16_t>(segment.size()));
    uint16_t check = fold(sum16(segment.data(), segment.size(), sum16(pseudo.data(), pseudo.size())));
    if (protocol == 17 && check == 0) check = 0xFFFF;
    segment[checksum_at] = static_cast<unsigned char>(check >> 8);
    segment[checksum_at + 1] = static_cast<unsigned char>(check);

    bytes frame = {0x02, 0,   0, 0, 0, to_server ? uint8_t{2} : uint8_t{1},
                   0x02, 0,   0, 0, 0, to_server ? uint8_t{1} : uint8_t{2},
                   0x08, 0x00};
    size_t ip_at = frame.size();
    frame.push_back(0x45);
    frame.push_back(0);
    put16be(frame, static_cast<uint16_t>(20 + segment.size()));
    put16be(frame, static_cast<uint16_t>(++frames_));
    put16be(frame, 0x4000); // don't fragment
    frame.push_back(64);
    frame.push_back(protocol);
    put16be(frame, 0);
    put32be(frame, src);
    put32be(frame, dst);
    uint16_t ip_check = fold(sum16(frame.data() + ip_at, 20));
    frame[ip_at + 10] = static_cast<unsigned char>(ip_check >> 8);
    frame[ip_at + 11] = static_cast<unsigned char>(ip_check);
    frame.insert(frame.end(), segment.begin(), segment.end());

    put32le(1700000000 + frames_); // one second apart
    put32le(0);
    put32le(static_cast<uint32_t>(frame.size()));
    put32le(static_cast<uint32_t>(frame.size()));
    data_.insert(data_.end(), frame.begin(), frame.end());
  }
};

} // namespace rpc_test
