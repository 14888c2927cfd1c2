// Golden texts of the compact answers: a full status over a fixture store, a bare status and a disk report,
// byte for byte.
#include "VornaCore/compact/Compact.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/disk/DiskUsage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorna {
namespace {

/// A store holding "guard.json" (a 4 GB ceiling, two processes slowed) and "disk-history/free.json".
std::filesystem::path goldenStore() {
    // FullStatus and DiskReport both read this store, so editing a file in it can change both
    // golden texts. The ceiling and slowed processes in the first advice entry, and the
    // free_change_gb of -14.5 in both answers, come from here.
    return std::filesystem::path(VORNA_FIXTURES_DIR) / "assessment" / "compact-store";
}

// Serves as the snapshot's timestamp and as the present moment in the context. The store's disk
// history is compared with it, so moving it can select another history point.
const Date goldenNow = Date::fromSince1970(1740821400);  // 2025-03-01T09:30:00Z

ProcessSample goldenProcess(std::int32_t pid, std::string name, double cpu, std::uint64_t memory,
                            ProcessCategory category) {
    // Fields not set here keep their defaults. The callers below add the agent, arguments or app
    // where a process needs them, and absent ones leave no key in the answer.
    ProcessSample sample;
    sample.pid = pid;
    sample.ppid = 1;
    sample.name = std::move(name);
    sample.cpuPercent = cpu;
    sample.memoryBytes = memory;
    sample.category = category;
    return sample;
}

// Builds one snapshot with nearly every optional part present. Many figures have more digits than
// the answer shows, so the golden text also fixes how each of them is rounded or cut.
VornaSnapshot goldenFullSnapshot() {
    VornaSnapshot snapshot;
    auto& metrics = snapshot.metrics;
    metrics.timestamp = goldenNow;
    metrics.sampleSeconds = 1;
    // Usage turns into a percentage: 0.125 is 12.5 and is written as 13. The loads keep one
    // decimal, so 7.46 becomes 7.5 and 6.04 becomes 6.
    metrics.cpu = {.usage = 0.125, .logicalCores = 10, .performanceCores = 6, .efficiencyCores = 4,
                   .loadAverage1m = 7.46, .loadAverage5m = 6.04, .freeCores = 8.7};
    // The answer's gb figures are bytes divided by 1024 three times, with one decimal: 17179869184
    // gives 16 and 1932735693 gives 1.8. Swap-outs are cut instead of rounded, so 12.9 becomes 12.
    metrics.memory = {.totalBytes = 17179869184, .usedBytes = 15247133491, .compressedBytes = 536870912,
                      .cachedBytes = 3221225472, .availableBytes = 1932735693, .pressure = "warning",
                      .swapUsedBytes = 1073741824, .swapTotalBytes = 4294967296, .swapOutsPerSecond = 12.9};
    // 25.5 GiB free on the boot volume: low, and 14.5 GiB less than the history's point of about a week ago.
    metrics.volumes = {{"/data", "data", 1099511627776, 10737418240}, {"/", "root", 536870912000, 27380416512}};
    metrics.thermalState = "fair";

    auto& assessment = snapshot.assessment;
    assessment.level = LoadLevel::busy;
    // These English reasons go into the answer word for word. The Russian ones on the next line do
    // not appear in it.
    assessment.reasons = {"Memory pressure is elevated (warning).", "Swap in use: 1.0 GB."};
    assessment.reasonsRu = {"Память под нагрузкой.", "Используется подкачка: 1,0 ГБ."};
    assessment.recommendedParallelJobs = 1;
    assessment.recommendedBuildThreads = 4;
    // The assessment's own advice comes second in the golden text, after the entry about the
    // memory ceiling and before those about long-running, heavy and orphaned processes.
    assessment.advice = {"Run one heavy job at a time."};
    // The answer gives the number of hung processes, here 1, and not their names.
    assessment.hungProcesses = {"mount.nfs"};

    // Belongs to the asking session, because its agent is pid 4100, the same as in the context.
    // That makes it "yours" and killable_by_ai true. 734003200 bytes are 700 MB, and 98.44 is
    // shown as 98.4 in the lists but as 98% in the advice.
    auto mine = goldenProcess(4310, "cc1plus", 98.44, 734003200, ProcessCategory::aiTask);
    mine.agentPid = 4100;
    // Longer than the answer allows: the command is cut after 160 characters, inside the source
    // file's name, and ends with an ellipsis. The output path at the end is therefore lost.
    mine.arguments = "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus -quiet -I /home/ana/src/vorna/include "
                     "-D NDEBUG -O2 -std=c++20 /home/ana/src/vorna/VornaCore/assessment/CompactStatus.cpp -o "
                     "/tmp/ccQ1x2Yz.s";
    // Its agent, 987, is not the asking one, so the session is "other", killable_by_ai is false
    // and the advice says not to stop it. A load of 312.9 is valid, since a process can use
    // several cores.
    auto other = goldenProcess(5150, "swift-frontend", 312.9, 1932525568, ProcessCategory::aiTask);
    other.agentPid = 987;
    other.arguments = "swift-frontend -frontend -c";
    // The orphaned flag decides here, not the agent's pid: 777 is not the asking agent either, yet
    // the process is reported as "orphaned" and may be stopped. In the advice its 55.55 appears as
    // 55%, so the fraction is cut there.
    auto orphan = goldenProcess(6001, "node", 55.55, 268435456, ProcessCategory::aiTask);
    orphan.agentPid = 777;
    orphan.orphaned = true;
    // A user's app: it has no session in the answer and is not killable by AI. Without arguments
    // it gets no command key, and the bundleID is not shown in the process list.
    auto editor = goldenProcess(2200, "code", 41.2, 2147483648, ProcessCategory::userApp);
    editor.appName = "Code";
    editor.bundleID = "code.desktop";
    // This is the asking agent itself, pid 4100. It is listed without a session and with
    // killable_by_ai false, so the AI is not invited to stop its own agent.
    auto agent = goldenProcess(4100, "claude", 3.1, 419430400, ProcessCategory::aiAgent);
    agent.arguments = "claude";
    // The answer keeps this order and does not sort: the editor at 41.2 stays ahead of cc1plus at
    // 98.44. With the limit of 5 used by FullStatus, the sixth process, systemd, drops out.
    snapshot.processes = {other, editor, mine, orphan, agent, goldenProcess(1, "systemd", 0.2, 12582912,
                                                                            ProcessCategory::system)};
    // The ai_tasks in the answer have this same order, with the other session's task first.
    snapshot.aiTasks = {other, mine, orphan};
    assessment.heavyAITasks = {other, mine, orphan};
    // The second candidate has no bundle id, so that key is left out rather than written as null.
    // Its load of 0.04 rounds to 0, and 1610612736 bytes are 1536 MB.
    assessment.quitCandidates = {{"Code", "/usr/share/applications/code.desktop", "code.desktop", 2200, 14, 41.2,
                                  2147483648, ProcessCategory::userApp},
                                 {"Blender", "/opt/blender/blender.desktop", std::nullopt, 3300, 1, 0.04,
                                  1610612736, ProcessCategory::userApp}};

    // The answer takes a selection of these readings: the chip, the system version, the highest
    // SoC temperature and the list of temperatures do not appear in the golden text.
    SensorReport sensors;
    sensors.model = "ThinkPad X1 Carbon Gen 11";
    sensors.chip = "13th Gen Intel(R) Core(TM) i7-1365U";
    sensors.osVersion = "Debian GNU/Linux 12";
    // 93780 seconds are 26.05 hours, which the answer gives as uptime_h 26.1.
    sensors.uptimeSeconds = 93780;
    sensors.cpuCelsius = 64.66;
    // Exactly halfway between two decimals, and written as 81.2. A change of the rounding method
    // to half-up would show here as 81.3.
    sensors.cpuMaxCelsius = 81.25;
    sensors.socMaxCelsius = 83;
    sensors.temperatures = {{"Package id 0", 64.7}};
    // Fan speeds are cut to whole numbers, 3150.8 to 3150. The second fan stands still and has
    // zero limits but is listed all the same, with manual true.
    sensors.fans = {{0, 3150.8, 1800, 6200, 3200, false}, {1, 0, 0, 0, std::nullopt, true}};
    sensors.hasFans = true;
    sensors.systemWatts = 23.45;
    sensors.gpuPercent = 12;
    // Filled by position, so a field inserted in Battery would shift the values after it. The
    // answer shows the percentage, charging, on_ac, the 312 cycles and the health of 93, and
    // leaves out the other figures.
    sensors.battery = SensorReport::Battery{81, false, true, std::nullopt, 312, 93, 31.5, 65};
    // Rates are divided by 1024 twice: 1572864 gives 1.5 MB per second, and 52428.8 in the next
    // line is 0.05, which rounds up to 0.1.
    sensors.networkInBytesPerSec = 1572864;
    sensors.networkOutBytesPerSec = 52428.8;
    NetworkConnection wifi;
    wifi.bsdName = "wlp0s20f3";
    wifi.name = "Wi-Fi";
    wifi.kind = NetworkConnection::Kind::wifi;
    // Link speed is given in whole megabits, counted in thousands and not in steps of 1024: 866.5
    // is rounded up to 867.
    wifi.linkBitsPerSec = 866500000;
    wifi.primary = true;
    wifi.inBytesPerSec = 1572864;
    wifi.outBytesPerSec = 52428.8;
    // By position these become standard, band_ghz, channel, width_mhz, rssi_dbm and noise_dbm in
    // the answer. The band is text, so it is written as "5" in quotes.
    wifi.wifi = NetworkConnection::WiFi{"Wi-Fi 6", "5", 36, 80, -58, -92};
    // The address is set to show that it stays out of the answer, where the connection has no such
    // key.
    wifi.address = "192.168.1.20";
    // No traffic and no Wi-Fi details are set: the answer then has 0 for both rates and primary
    // false, and the radio keys are missing altogether.
    NetworkConnection wired;
    wired.bsdName = "enp0s31f6";
    wired.name = "Ethernet";
    wired.kind = NetworkConnection::Kind::ethernet;
    wired.linkBitsPerSec = 1000000000;
    sensors.connections = std::vector<NetworkConnection>{wifi, wired};
    sensors.diskReadBytesPerSec = 10485760;
    sensors.diskWriteBytesPerSec = 2202009.6;
    snapshot.sensors = sensors;

    // The score matches its deductions, 100 - 10 - 8 = 82. The answer repeats points and English
    // reasons; the Russian texts and the last field of each deduction do not appear.
    snapshot.health = Health{82, {{10, "Memory pressure is elevated.", "Память под нагрузкой.", "x"},
                                  {8, "2 processes kept a core busy for minutes.", "2 процесса", std::nullopt}}};
    // The total of 5 is the sum of both parents, 3 and 2. A parent named "?" is passed on as it
    // is.
    snapshot.zombies = ZombieReport{5, {{812, "bash", 3}, {990, "?", 2}}};
    std::vector<LongCPUProcess> longs;
    // Makes twelve entries, of which the golden text has the first eight, pids 7000 to 7007. The
    // limit thus applies to long_cpu and to the advice built from it.
    for (int index = 0; index < 12; ++index) {
        // The remainder by 3 picks the kind: 0 is a node task of the asking agent 4100, 1 is one
        // of agent 987, and 2 is the user's ffmpeg. Entry 4 is also orphaned, which outweighs its
        // agent 987: pid 7004 is "orphaned" and stands among those the asker may stop. The ffmpeg
        // entries carry agent 987 too but, being user apps, get no session.
        const bool ai = index % 3 != 2;
        longs.push_back({7000 + index, ai ? "node" : "ffmpeg", ai ? ProcessCategory::aiTask : ProcessCategory::userApp,
                         ai ? std::nullopt : std::optional<std::string>("Kdenlive"),
                         index % 3 == 0 ? std::optional<std::int32_t>(4100) : std::optional<std::int32_t>(987),
                         index == 4, 97.46 - index, 12 + index});
    }
    snapshot.longCPU = longs;
    return snapshot;
}

TEST(CompactGolden, FullStatus) {
    // Store folder, present time and the pid of the asking agent. The pid decides which tasks are
    // "yours" and appears in the answer as your_agent_pid.
    const Compact::Context context{goldenStore(), goldenNow, 4100};
    // The compiler joins the adjacent raw strings without adding anything, so their breaks carry
    // no meaning and may fall inside a sentence. Keys are sorted. The disk_low part describes "/"
    // with its 25.5 GB free, although "/data" has less, and its change of -14.5 is measured
    // against the stored point of 22 February.
    EXPECT_EQ(Compact::json(Compact::status(goldenFullSnapshot(), 5, context)),
              R"golden({"advice":["Every process started by AI has a memory ceiling of 4 GB set by the owner in Velmo Brisko: Linux ends a process over it (killed,)golden"
              R"golden( SIGKILL); keep jobs smaller or ask the owner to raise it; Velmo Brisko runs AI processes at background priority while the machine is overloaded (2 now). Start nothing heavy.",)golden"
              R"golden("Run one heavy job at a time.","Your AI processes have kept a core busy for minutes: node pid 7000 (97% for 12 min),)golden"
              R"golden( node pid 7003 (94% for 15 min), node pid 7004 (93% for 16 min), node pid 7006 (91% for 18 min). If one is stuck or no longer needed,)golden"
              R"golden( stop it (kill_ai_process).","Busy for minutes (not yours to stop): node pid 7001 (96% for 13 min),)golden"
              R"golden( ffmpeg pid 7002 (95% for 14 min), ffmpeg pid 7005 (92% for 17 min), node pid 7007 (90% for 19 min). If it slows your work,)golden"
              R"golden( tell the owner.","Your session's heavy processes: cc1plus pid 4310 (98% CPU, 700 MB). Stop those you no longer need (kill_ai_process).",)golden"
              R"golden("Orphaned AI processes (their agent exited): node pid 6001 (55% CPU, 256 MB). Safe to stop.","Other AI sessions (agent pid 987) are running heavy work (1 processes): do not stop them; pace yourself."],)golden"
              R"golden("ai_tasks":[{"agent_pid":987,"category":"ai_task","command":"swift-frontend -frontend -c","cpu_percent":312.9,)golden"
              R"golden("killable_by_ai":false,"memory_mb":1843,"name":"swift-frontend","pid":5150,"session":"other"},{"agent_pid":4100,)golden"
              R"golden("category":"ai_task","command":"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus -quiet -I /home/ana/src/vorna/include -D NDEBUG -O2 -std=c++20 /home/ana/src/vorna/VornaCore/assessment/CompactStatus.c…",)golden"
              R"golden("cpu_percent":98.4,"killable_by_ai":true,"memory_mb":700,"name":"cc1plus","pid":4310,"session":"yours"},)golden"
              R"golden({"agent_pid":777,"category":"ai_task","cpu_percent":55.5,"killable_by_ai":true,"memory_mb":256,)golden"
              R"golden("name":"node","pid":6001,"session":"orphaned"}],"cpu":{"cores":10,"free_cores":8.7,"load_1m":7.5,)golden"
              R"golden("load_5m":6,"performance_cores":6,"usage_percent":13},"disk_low":{"free_change_gb":-14.5,"free_change_since":"2025-02-22T08:00:00Z",)golden"
              R"golden("free_gb":25.5,"next":"Tell the owner the disk is filling up. Call disk_usage: grew_recently says what took the space lately and advice what can safely go; then suggest_cleanup / suggest_uninstall. Never delete files yourself.",)golden"
              R"golden("total_gb":500},"disks":[{"free_gb":10,"name":"data","path":"/data","total_gb":1024},{"free_gb":25.5,)golden"
              R"golden("name":"root","path":"/","total_gb":500}],"health":{"deductions":[{"points":10,"reason":"Memory pressure is elevated."},)golden"
              R"golden({"points":8,"reason":"2 processes kept a core busy for minutes."}],"score":82},"hung_processes":1,)golden"
              R"golden("level":"busy","long_cpu":[{"average_cpu_percent":97.5,"category":"ai_task","minutes":12,"name":"node",)golden"
              R"golden("pid":7000,"session":"yours"},{"average_cpu_percent":96.5,"category":"ai_task","minutes":13,"name":"node",)golden"
              R"golden("pid":7001,"session":"other"},{"app":"Kdenlive","average_cpu_percent":95.5,"category":"user_app",)golden"
              R"golden("minutes":14,"name":"ffmpeg","pid":7002},{"average_cpu_percent":94.5,"category":"ai_task","minutes":15,)golden"
              R"golden("name":"node","pid":7003,"session":"yours"},{"average_cpu_percent":93.5,"category":"ai_task","minutes":16,)golden"
              R"golden("name":"node","pid":7004,"session":"orphaned"},{"app":"Kdenlive","average_cpu_percent":92.5,"category":"user_app",)golden"
              R"golden("minutes":17,"name":"ffmpeg","pid":7005},{"average_cpu_percent":91.5,"category":"ai_task","minutes":18,)golden"
              R"golden("name":"node","pid":7006,"session":"yours"},{"average_cpu_percent":90.5,"category":"ai_task","minutes":19,)golden"
              R"golden("name":"node","pid":7007,"session":"other"}],"low_power_mode":false,"memory":{"available_gb":1.8,)golden"
              R"golden("cached_gb":3,"compressed_gb":0.5,"pressure":"warning","swap_used_gb":1,"swapouts_per_s":12,"total_gb":16,)golden"
              R"golden("used_gb":14.2},"owner_apps_quit_candidates":[{"bundle_id":"code.desktop","category":"user_app",)golden"
              R"golden("cpu_percent":41.2,"main_pid":2200,"memory_mb":2048,"name":"Code","processes":14},{"category":"user_app",)golden"
              R"golden("cpu_percent":0,"main_pid":3300,"memory_mb":1536,"name":"Blender","processes":1}],"reasons":["Memory pressure is elevated (warning).",)golden"
              R"golden("Swap in use: 1.0 GB."],"recommended_build_threads":4,"recommended_parallel_jobs":1,"sensors":{"battery":{"charging":false,)golden"
              R"golden("cycles":312,"health_percent":93,"on_ac":true,"percent":81},"cpu_c":64.7,"cpu_max_c":81.2,"disk_read_mb_s":10,)golden"
              R"golden("disk_write_mb_s":2.1,"fans":[{"manual":false,"max":6200,"min":1800,"rpm":3150},{"manual":true,)golden"
              R"golden("max":0,"min":0,"rpm":0}],"gpu_percent":12,"model":"ThinkPad X1 Carbon Gen 11","net_in_mb_s":1.5,)golden"
              R"golden("net_out_mb_s":0.1,"network_connections":[{"band_ghz":"5","channel":36,"in_mb_s":1.5,"interface":"wlp0s20f3",)golden"
              R"golden("kind":"wifi","link_mbit_s":867,"name":"Wi-Fi","noise_dbm":-92,"out_mb_s":0.1,"primary":true,"rssi_dbm":-58,)golden"
              R"golden("standard":"Wi-Fi 6","width_mhz":80},{"in_mb_s":0,"interface":"enp0s31f6","kind":"ethernet","link_mbit_s":1000,)golden"
              R"golden("name":"Ethernet","out_mb_s":0,"primary":false}],"system_watts":23.4,"uptime_h":26.1},"thermal":"fair",)golden"
              R"golden("time":"2025-03-01T09:30:00Z","top_processes":[{"agent_pid":987,"category":"ai_task","command":"swift-frontend -frontend -c",)golden"
              R"golden("cpu_percent":312.9,"killable_by_ai":false,"memory_mb":1843,"name":"swift-frontend","pid":5150,)golden"
              R"golden("session":"other"},{"app":"Code","category":"user_app","cpu_percent":41.2,"killable_by_ai":false,)golden"
              R"golden("memory_mb":2048,"name":"code","pid":2200},{"agent_pid":4100,"category":"ai_task","command":"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus -quiet -I /home/ana/src/vorna/include -D NDEBUG -O2 -std=c++20 /home/ana/src/vorna/VornaCore/assessment/CompactStatus.c…",)golden"
              R"golden("cpu_percent":98.4,"killable_by_ai":true,"memory_mb":700,"name":"cc1plus","pid":4310,"session":"yours"},)golden"
              R"golden({"agent_pid":777,"category":"ai_task","cpu_percent":55.5,"killable_by_ai":true,"memory_mb":256,)golden"
              R"golden("name":"node","pid":6001,"session":"orphaned"},{"category":"ai_agent","command":"claude","cpu_percent":3.1,)golden"
              R"golden("killable_by_ai":false,"memory_mb":400,"name":"claude","pid":4100}],"your_agent_pid":4100,"zombies":{"count":5,)golden"
              R"golden("parents":[{"count":3,"name":"bash","pid":812},{"count":2,"name":"?","pid":990}]}})golden");
}

TEST(CompactGolden, BareStatus) {
    // An empty folder as the store: with no guard settings and no disk history, the answer has
    // neither advice about a ceiling nor a disk_low part.
    test::TempFolder store;
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = goldenNow;
    // Shows which keys remain when nothing is known. The lists advice, disks and reasons are
    // written empty, while sensors, health, ai_tasks and top_processes are left out. The agent's
    // pid is missing too, although the context holds 4100.
    EXPECT_EQ(Compact::json(Compact::status(snapshot, 0, {store.path(), goldenNow, 4100})),
              R"golden({"advice":[],"cpu":{"cores":0,"free_cores":0,"load_1m":0,"load_5m":0,"performance_cores":0,"usage_percent":0},)golden"
              R"golden("disks":[],"hung_processes":0,"level":"ok","low_power_mode":false,"memory":{"available_gb":0,"cached_gb":0,)golden"
              R"golden("compressed_gb":0,"pressure":"normal","swap_used_gb":0,"swapouts_per_s":0,"total_gb":0,"used_gb":0},)golden"
              R"golden("reasons":[],"recommended_build_threads":1,"recommended_parallel_jobs":0,"thermal":"unknown","time":"2025-03-01T09:30:00Z"})golden");
}

DiskUsage::Node goldenNode(const std::string& path, std::int64_t bytes, std::vector<DiskUsage::Node> children = {},
                           std::optional<DiskUsage::Lock> lock = std::nullopt) {
    // The name is what follows the last slash. For "/" itself that is an empty string, since
    // substr may start exactly at the end of the text.
    const auto slash = path.rfind('/');
    // Filled by position in the order of DiskUsage::Node, so the fixed values have to move along
    // if that struct changes.
    return {path.substr(slash + 1), path, bytes, 0, std::move(children), lock, true, 0};
}

TEST(CompactGolden, DiskReport) {
    const std::string home = "/home/ana";
    DiskUsage::Report report;
    // The answer's used_gb follows from the total and the free space: 500 - 25.5 = 474.5.
    report.volume = {"/", "root", 536870912000, 27380416512, 1073741824, true, true, "ext4"};
    // The tree reaches one level deeper than the answer, which stops below the home folder, so
    // .cache appears without its pip folder. Small folders such as notes and /var are dropped as
    // well. The two locked ones stay in spite of their tiny sizes, with size_gb null and a
    // not_counted text that differs between privacy and noAccess.
    report.root = goldenNode(
        "/", 120000000000,
        {goldenNode("/home", 90000000000,
                    {goldenNode(home, 85000000000,
                                {goldenNode(home + "/.cache", 12000000000, {goldenNode(home + "/.cache/pip", 5000000000)}),
                                 goldenNode(home + "/Videos", 40000000000),
                                 goldenNode(home + "/notes", 100000000)})}),
         goldenNode("/usr", 20000000000), goldenNode("/var", 500000000),
         goldenNode("/root", 5000000, {}, DiskUsage::Lock::privacy),
         goldenNode("/lost+found", 0, {}, DiskUsage::Lock::noAccess)});
    // The second file has no date, and here the answer writes modified as null instead of leaving
    // the key out. The kind follows from the path: the video is for the owner to review, the .iso
    // counts as an installer and is marked safe.
    report.bigFiles = {{home + "/Videos/trip.mkv", 8589934592, Date::fromSince1970(1740000000)},
                       {home + "/Downloads/debian-12.iso", 4026531840, std::nullopt}};
    // The kinds are worked out by DiskUsage::kind and not written by hand, so the golden text
    // checks its wording too. The totals add up by safety: .cache and the Trash make 13.2 GB safe,
    // Videos is 37.3 GB to review, and keep is 0.
    report.advice = {{home + "/.cache", ".cache", 12000000000, DiskUsage::kind(home + "/.cache", home, {}, {})},
                     {home + "/Videos", "Videos", 40000000000, DiskUsage::kind(home + "/Videos", home, {}, {})},
                     {home + "/.local/share/Trash", "Trash", 2147483648,
                      DiskUsage::kind(home + "/.local/share/Trash", home, {}, home + "/.local/share/Trash")}};
    // Source of the top-level not_counted list. It names /root alone, because /lost+found is
    // locked in the tree but not entered here.
    report.skipped = {goldenNode("/root", 5000000, {}, DiskUsage::Lock::privacy)};
    report.fullDiskAccess = true;
    // Two minutes before the present, so scanned_at reads 09:28:00 while the context's time is
    // 09:30:00.
    report.date = goldenNow - 120;
    // Whole seconds are reported and the fraction is cut, giving 42.
    report.seconds = 42.7;
    report.complete = true;
    report.recent = {{home + "/Downloads/debian-12.iso", "debian-12.iso", 4026531840}};
    // Three days before the present, which gives the 26 February in grew_recently_basis.
    report.recentSince = goldenNow - 86400 * 3;
    // The same home and Trash paths as in the advice above. The tree, the largest files and the
    // recent growth arrive without a kind, so they have to be classified from these places.
    const Compact::DiskPlaces places{home, {}, home + "/.local/share/Trash"};
    // The 3 limits the depth of the scanned tree: /home, /home/ana and the folders in it. No agent
    // is given, as a disk report has no sessions to tell apart.
    EXPECT_EQ(Compact::json(Compact::diskReport(report, 3, places, {goldenStore(), goldenNow, std::nullopt})),
              R"golden({"advice":[{"how":"Rebuilt or downloaded again when needed. Remove in Clean up.","path":"/home/ana/.cache",)golden"
              R"golden("safety":"safe","size_gb":11.2,"what":"Tool caches"},{"how":"Yours to decide: keep, move to another drive or delete.",)golden"
              R"golden("path":"/home/ana/Videos","safety":"review","size_gb":37.3,"what":"Your files"},{"how":"Empty the Trash in the file manager.",)golden"
              R"golden("path":"/home/ana/.local/share/Trash","safety":"safe","size_gb":2,"what":"Trash"}],"advice_totals_may_overlap":{"keep_gb":0,)golden"
              R"golden("review_gb":37.3,"safe_gb":13.2},"complete":true,"free_change_gb":-14.5,"free_change_since":"2025-02-22T08:00:00Z",)golden"
              R"golden("full_disk_access":true,"grew_recently":[{"how":"Once the app is installed the installer can go; download it again if needed.",)golden"
              R"golden("path":"/home/ana/Downloads/debian-12.iso","safety":"safe","size_gb":3.8,"what":"Installer"}],"grew_recently_basis":"grown since the scan of 2025-02-26T09:30:00Z",)golden"
              R"golden("largest_files":[{"modified":"2025-02-19T21:20:00Z","path":"/home/ana/Videos/trip.mkv","safety":"review",)golden"
              R"golden("size_gb":8,"what":"Your files"},{"modified":null,"path":"/home/ana/Downloads/debian-12.iso","safety":"safe",)golden"
              R"golden("size_gb":3.8,"what":"Installer"}],"not_counted":["/root"],"safety_legend":{"keep":"system, app data,)golden"
              R"golden( libraries, cloud and backups: never delete by hand; use the way given in how","review":"the owner's files,)golden"
              R"golden( apps and backups: only the owner decides","safe":"regenerates or is junk: can simply be removed (Clean up,)golden"
              R"golden( Trash, build folders)"},"scanned":{"children":[{"children":[{"children":[{"path":"/home/ana/.cache",)golden"
              R"golden("safety":"safe","size_gb":11.2,"what":"Tool caches"},{"path":"/home/ana/Videos","safety":"review",)golden"
              R"golden("size_gb":37.3,"what":"Your files"}],"path":"/home/ana","safety":"review","size_gb":79.2,"what":"Your files"}],)golden"
              R"golden("path":"/home","safety":"review","size_gb":83.8,"what":"Your files"},{"path":"/usr","safety":"review",)golden"
              R"golden("size_gb":18.6,"what":"Your files"},{"not_counted":"the owner has not allowed it","path":"/root",)golden"
              R"golden("safety":"review","size_gb":null,"what":"Your files"},{"not_counted":"could not be read","path":"/lost+found",)golden"
              R"golden("safety":"review","size_gb":null,"what":"Your files"}],"path":"/","safety":"review","size_gb":111.8,)golden"
              R"golden("what":"Your files"},"scanned_at":"2025-03-01T09:28:00Z","seconds":42,"volume":{"external":false,)golden"
              R"golden("format":"ext4","free_gb":25.5,"name":"root","path":"/","purgeable_gb":1,"startup":true,"total_gb":500,)golden"
              R"golden("used_gb":474.5}})golden");
}

}  // namespace
}  // namespace vorna
