// FakeSMCTransport: a controller held in memory that counts its exchanges, for the SMC and sensor tests.
#pragma once

#include "VornaCore/sampling/SMC.h"
#include "VornaCore/sampling/SMCTransport.h"

#include <bit>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorna::test {

/// What the fake holds and saw; shared with the test so it stays readable after the SMC took the transport.
struct FakeSMCState {
    struct Entry {
        std::string type;
        std::vector<std::uint8_t> bytes;
    };
    std::map<std::uint32_t, Entry> keys;
    std::vector<std::uint32_t> order;  ///< the key list that "key at index" walks; may name unknown keys
    int infoExchanges = 0;
    int readExchanges = 0;
    int writeExchanges = 0;
    int indexExchanges = 0;
    std::vector<std::uint8_t> lastWrite;

    void set(std::string_view key, std::string_view type, std::vector<std::uint8_t> bytes) {
        const auto code = SMC::keyCode(key);
        if (!keys.contains(code)) order.push_back(code);
        keys[code] = {std::string(type), std::move(bytes)};
    }
    /// A "flt " key holding `value`.
    void setFloat(std::string_view key, float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        set(key, "flt ",
            {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
             static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
    }
    /// "#KEY" as the controller has it: the length of `order`.
    void setKeyCount() {
        const auto count = static_cast<std::uint32_t>(order.size() + (keys.contains(SMC::keyCode("#KEY")) ? 0 : 1));
        set("#KEY", "ui32",
            {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
             static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
    }
};

class FakeSMCTransport final : public SMCTransport {
public:
    explicit FakeSMCTransport(std::shared_ptr<FakeSMCState> state) : state_(std::move(state)) {}

    std::optional<KeyInfo> keyInfo(std::uint32_t key) override {
        ++state_->infoExchanges;
        const auto found = state_->keys.find(key);
        if (found == state_->keys.end()) return std::nullopt;
        return KeyInfo{static_cast<std::uint32_t>(found->second.bytes.size()), SMC::keyCode(found->second.type), 0};
    }
    std::optional<std::vector<std::uint8_t>> readKey(std::uint32_t key, std::uint32_t size) override {
        ++state_->readExchanges;
        const auto found = state_->keys.find(key);
        if (found == state_->keys.end() || found->second.bytes.size() != size) return std::nullopt;
        return found->second.bytes;
    }
    Status writeKey(std::uint32_t key, const std::vector<std::uint8_t>& bytes) override {
        ++state_->writeExchanges;
        state_->lastWrite = bytes;
        state_->keys[key].bytes = bytes;
        return {};
    }
    std::optional<std::uint32_t> keyAt(std::uint32_t index) override {
        ++state_->indexExchanges;
        if (index >= state_->order.size()) return std::nullopt;
        return state_->order[index];
    }

private:
    std::shared_ptr<FakeSMCState> state_;
};

/// An SMC over a fake holding `state`.
inline SMC fakeSMC(const std::shared_ptr<FakeSMCState>& state) {
    return SMC(std::make_unique<FakeSMCTransport>(state));
}

}  // namespace vorna::test
