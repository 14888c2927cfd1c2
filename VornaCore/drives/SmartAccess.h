// SmartAccess: the raw SMART reads of a disk: smartctl's JSON report and one SCSI diagnostic page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

/// Device names come from sysfs listings only ("nvme0", "sdb", "sg3") and reach the tools as one argument each.
class SmartAccess {
public:
    virtual ~SmartAccess() = default;
    /// smartctl's JSON report of /dev/<device>; absent when it gave no data (or the disk sleeps).
    virtual std::optional<nlohmann::json> report(const std::string& device) const = 0;
    /// RECEIVE DIAGNOSTIC RESULTS of `page` from /dev/<sgDevice>; absent when the device is busy or fails.
    virtual std::optional<std::vector<std::uint8_t>> diagnosticPage(const std::string& sgDevice, std::uint8_t page,
                                                                     std::uint16_t length) const = 0;
};

/// Runs smartctl and speaks SG_IO itself; it needs root.
class DirectSmartAccess final : public SmartAccess {
public:
    static constexpr const char* defaultTool = "/usr/sbin/smartctl";
    /// `devices` is the folder of the device nodes ("/dev" on a live system).
    explicit DirectSmartAccess(std::string tool = defaultTool, std::string devices = "/dev", double timeout = 10.0);
    std::optional<nlohmann::json> report(const std::string& device) const override;
    std::optional<std::vector<std::uint8_t>> diagnosticPage(const std::string& sgDevice, std::uint8_t page,
                                                             std::uint16_t length) const override;

private:
    std::string tool_;
    std::string devices_;
    double timeout_;
};

}  // namespace vorna
