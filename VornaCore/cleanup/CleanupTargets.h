// Cleanup targets: the built-in cache folders, the finders' targets, the id lists, the protected folders and the
// process names that hold targets back.
#pragma once

#include "VornaCore/cleanup/CleanupTarget.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// The eleven built-in targets, each one folder emptied by `contents`, in offering order. Folders are the
/// other system's places as written ("~/Library/Caches/pip"); `folderHere` gives each one's place here.
/// Built once; safe under concurrent first use, as are all the lists below.
const std::vector<Target>& targets();

/// The ids of `targets()`, in order.
std::vector<std::string> fixedIDs();
/// The ten ids of the items the other finders build.
const std::vector<std::string>& finderIDs();
/// "unavailable-simulators", "installers", "project-build-folders", then `finderIDs()`.
const std::vector<std::string>& dynamicIDs();
/// Whether `id` is one of `fixedIDs()` or `dynamicIDs()`: an item a suggestion may name.
bool isItemID(std::string_view id);

const std::set<std::string>& buildToolNames();
const std::set<std::string>& simulatorNames();

/// The targets of the preview's own finders; their folders are empty.
const Target& unavailableSimulatorsTarget();
const Target& installersTarget();
const Target& projectBuildFoldersTarget();

/// The desktop, documents and download folders of the context, in that order.
std::vector<std::string> protectedFolders(const Context& context);

/// Where a target's folder lies on this machine, still with its leading "~" when under home: the Linux place
/// of the other system's cache folders (below the cache home), every other folder as written.
std::string folderHere(const std::string& folder, const Context& context);

}  // namespace vorna::Cleanup
