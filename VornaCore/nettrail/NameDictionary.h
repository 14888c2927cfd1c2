// NameDictionary: which name each resolver hash stands for, and which addresses each name resolved to.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/NetAddress.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/ResolverLog.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// Learned whole and replaced whole; stored as "names.json" in the trail folder. A plain value.
struct NameDictionary {
    /// One of the learner's own queries: the name, when it asked and had its answer, and what it got.
    struct Query {
        std::string name;
        Date start;
        Date end;
        std::vector<std::string> addresses;
    };

    struct NameList {
        std::vector<std::string> names;
        std::vector<std::string> canaries;  ///< every canary is among `names` too
    };

    /// The addresses a name resolves to; empty when it does not resolve.
    using Resolve = std::function<std::vector<NetAddress>(const std::string& name)>;
    /// getaddrinfo with any family, stream sockets, numeric answers.
    static std::vector<NetAddress> systemResolve(const std::string& name);

    Date learned;
    std::map<std::string, std::string> names;                     ///< hash → name
    std::map<std::string, std::vector<std::string>> addresses;    ///< name → address texts
    std::map<std::string, std::string> canaries;                  ///< canary name → its hash when learned
    std::string macBuild;  ///< the kernel release it was learned under (the key keeps its name)

    /// The names of a list, lower-cased, once each, in file order; names under a "# canaries" section line are
    /// canaries too. Inline "#" comments are dropped.
    static NameList parseList(std::string_view text);

    /// Whether the salt is unchanged, judged from canary hashes seen now; absent when no canary can be compared.
    std::optional<bool> saltUnchanged(const std::map<std::string, std::string>& now) const;

    /// A new dictionary from the learner's own queries and the asks the log shows for its pid: a query teaches
    /// its name when exactly one distinct hash was asked within [start − 0.02 s, end + 0.02 s].
    static NameDictionary learn(const std::vector<Query>& asked, const std::vector<ResolverLog::Ask>& lines,
                                std::int32_t pid, const std::vector<std::string>& canaryNames,
                                std::string macBuild, Date at);

    /// The learner where no log shows hashes: resolves each name with `resolve` and keeps what each gave in
    /// `addresses`; `names` and `canaries` stay empty. A name that gives nothing teaches nothing.
    static NameDictionary fromResolving(const std::vector<std::string>& names, const Resolve& resolve = systemResolve,
                                        std::string macBuild = NetTrailHealth::currentMacBuild(), Date at = Date::now());

    bool operator==(const NameDictionary&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NameDictionary> fromJson(const nlohmann::json& json);
};

}  // namespace vorna
