// Builds DNS answer messages for the block-list tests: one question and records whose data is
// given raw, so that malformed records can be made too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mail_test {

class DnsAnswer {
  public:
    explicit DnsAnswer(const std::string& name, uint16_t qtype) {
        uint8_t header[12] = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
        bytes_.assign(header, header + 12);
        PutName(name);
        Put16(qtype);
        Put16(1);
    }
    // A record of type type with rdata; the name is a pointer to the question's name.
    DnsAnswer& Record(uint16_t type, const std::string& rdata) {
        bytes_.push_back(0xC0);
        bytes_.push_back(12);
        Put16(type);
        Put16(1);
        Put16(0);
        Put16(60);
        Put16(static_cast<uint16_t>(rdata.size()));
        bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
        ++count_;
        bytes_[7] = static_cast<uint8_t>(count_);
        return *this;
    }
    DnsAnswer& A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return Record(1, std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                     static_cast<char>(d)});
    }
    DnsAnswer& Txt(const std::vector<std::string>& strings) {
        std::string rdata;
        for (const std::string& s : strings) {
            rdata.push_back(static_cast<char>(s.size()));
            rdata += s;
        }
        return Record(16, rdata);
    }
    // Claims count answer records whatever was added.
    DnsAnswer& ClaimAnswers(uint8_t count) {
        bytes_[7] = count;
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    void Put16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v));
    }
    void PutName(const std::string& name) {
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos) dot = name.size();
            bytes_.push_back(static_cast<uint8_t>(dot - start));
            bytes_.insert(bytes_.end(), name.begin() + static_cast<long>(start),
                          name.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        bytes_.push_back(0);
    }

    std::vector<uint8_t> bytes_;
    int count_ = 0;
};

}  // namespace mail_test
