// SmartAccess: smartctl through ChildProcess and RECEIVE DIAGNOSTIC RESULTS through SG_IO.
#include "VornaCore/drives/SmartAccess.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace vorna {

namespace {

/// smartctl's exit bits: 0 the command line was refused, 1 the device could not be opened (or sleeps, with
/// "-n standby"). Every other bit still comes with a report.
constexpr int noDataBits = 0x3;

// Reads the "string" of each entry under "smartctl", then "messages". A missing or wrongly typed
// level gives false, so report() makes its second attempt only when smartctl itself says the
// bridge is unknown.
bool unknownBridge(const nlohmann::json& report) {
    const auto messages = report.is_object() ? report.find("smartctl") : report.end();
    if (messages == report.end() || !messages->is_object()) return false;
    const auto list = messages->find("messages");
    if (list == messages->end() || !list->is_array()) return false;
    for (const auto& message : *list) {
        const auto text = Json::get<std::string>(message, "string");
        if (text && text->find("Unknown USB bridge") != std::string::npos) return true;
    }
    return false;
}

// Both fields are absent when the run did not finish. A finished run whose output is not a JSON
// object has an exit status but no report, so callers check the two separately.
struct SmartctlRun {
    std::optional<int> exitStatus;
    std::optional<nlohmann::json> report;
};

// Passes "-n standby", so a sleeping disk is reported through the exit status and not spun up for
// the read. `sat` adds "-d sat", which makes smartctl address the disk through SCSI-to-ATA
// translation.
SmartctlRun runSmartctl(const std::string& tool, const std::string& path, double timeout, bool sat) {
    ChildProcess::Command command{.program = tool, .arguments = {"--json=c", "-i", "-H", "-A", "-n", "standby"}};
    if (sat) command.arguments.insert(command.arguments.end(), {"-d", "sat"});
    command.arguments.push_back(path);
    const auto outcome = ChildProcess::run(command, {.timeout = timeout});
    // A run cut off by the deadline may leave half a report, so its output is dropped unread.
    if (!outcome.started || outcome.deadlineHit || !outcome.exitStatus) return {};
    SmartctlRun result{.exitStatus = outcome.exitStatus};
    if (auto parsed = Json::parse(outcome.standardOutput); parsed && parsed->is_object()) result.report = std::move(parsed);
    return result;
}

}  // namespace

DirectSmartAccess::DirectSmartAccess(std::string tool, std::string devices, double timeout)
    : tool_(std::move(tool)), devices_(std::move(devices)), timeout_(timeout) {}

std::optional<nlohmann::json> DirectSmartAccess::report(const std::string& device) const {
    // The name is appended to `devices_` as a single path component: "sdb" passes, while "",
    // "../sdb" and "bus/usb" are turned away.
    if (device.empty() || device.find('/') != std::string::npos || device.starts_with('.')) return std::nullopt;
    const auto first = runSmartctl(tool_, devices_ + "/" + device, timeout_, false);
    if (!first.exitStatus) return std::nullopt;
    // Only the two low bits decide: 64 & 3 is 0, so the report is returned despite the nonzero
    // status, while 2 & 3 is 2 and goes on to the bridge check.
    if ((*first.exitStatus & noDataBits) == 0) return first.report;
    // A USB bridge smartctl does not know answers "no data" and names itself in the report; SAT usually works.
    if (first.report && unknownBridge(*first.report)) {
        // This run has a timeout of its own, so the whole call can last about twice `timeout_`.
        const auto second = runSmartctl(tool_, devices_ + "/" + device, timeout_, true);
        if (second.exitStatus && (*second.exitStatus & noDataBits) == 0) return second.report;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> DirectSmartAccess::diagnosticPage(const std::string& sgDevice,
                                                                            std::uint8_t page,
                                                                            std::uint16_t length) const {
    if (sgDevice.empty() || sgDevice.find('/') != std::string::npos || sgDevice.starts_with('.') || length == 0) {
        return std::nullopt;
    }
    // With O_EXCL the sg driver would wait for other users of the device to close it; O_NONBLOCK
    // turns that wait into an immediate failure.
    const UniqueFd fd(::open((devices_ + "/" + sgDevice).c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // The allocation length goes high byte first: 512 is 0x0200 and becomes 0x02, 0x00. It must
    // equal `dxfer_len` and the size of the buffer.
    std::uint8_t cdb[6] = {0x1C, 0x01, page, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length & 0xFF), 0x00};
    std::vector<std::uint8_t> buffer(length, 0);
    std::uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.dxfer_len = length;
    io.dxferp = buffer.data();
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    // In milliseconds, so ten seconds; `timeout_` applies to smartctl alone.
    io.timeout = 10'000;
    if (::ioctl(fd.get(), SG_IO, &io) != 0) return std::nullopt;
    // A successful ioctl means only that the command was carried through the driver. Whether the
    // device accepted it shows here.
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.status != 0) return std::nullopt;
    // `resid` counts the bytes that did not arrive: with a length of 512 and a residue of 480, the
    // buffer is cut to 32 bytes, so callers see no zero padding as data.
    const int transferred = static_cast<int>(length) - io.resid;
    if (transferred < 1) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(transferred));
    return buffer;
}

}  // namespace vorna
