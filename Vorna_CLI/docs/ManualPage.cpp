// ManualPage: rureredo(1) in man(7) form, from the command table and the registered settings.
#include "Vorna_CLI/docs/ManualPage.h"

#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaStore.h"
#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/Help.h"
#include "Vorna_CLI/SettingKey.h"

namespace vorna::cli::ManualPage {

namespace {

/// `text` as roff body text: backslashes and hyphens escaped, a leading control character made plain.
std::string escaped(std::string_view text) {
    std::string result;
    for (const char c : text) {
        // One pass over the input, so the backslashes added here are not escaped again: a-b
        // becomes a\-b. The escaped hyphen prints as a plain minus, which can be copied into a
        // shell or searched for.
        if (c == '\\') {
            result += "\\e";
        } else if (c == '-') {
            result += "\\-";
        } else {
            result += c;
        }
    }
    // roff takes a line that starts with a dot or an apostrophe as a request and would drop the
    // text; \& has no width and only moves the character off the line's start. Only the start of
    // the whole text is checked, so text with line breaks inside is not covered.
    if (result.starts_with('.') || result.starts_with('\'')) result.insert(0, "\\&");
    return result;
}

// Ends in \fR, the roman font, and not in the font used before, so a bold part set inside italic
// text would leave the rest roman. The text is escaped here and must come in unescaped.
std::string bold(std::string_view text) { return "\\fB" + escaped(text) + "\\fR"; }

/// A synopsis with the command's words and options in bold and everything else (value names, brackets) plain.
std::string synopsis(const Command& command) {
    std::string result = bold("rureredo");
    std::size_t at = 0;
    std::size_t word = 0;
    // Tokens are cut at single spaces. Two spaces in a row would give an empty token, for which
    // find_first_not_of returns npos and substr throws.
    while (at < command.synopsis.size()) {
        const std::size_t end = std::min(command.synopsis.find(' ', at), command.synopsis.size());
        const std::string_view token = std::string_view(command.synopsis).substr(at, end - at);
        // Path words are matched in order, one step per match, so a later value name that equals
        // an earlier command word stays plain.
        const bool commandWord = word < command.path.size() && token == command.path[word];
        const std::size_t dashes = token.find_first_not_of("[");
        const std::string_view inner = token.substr(dashes);
        result += " ";
        if (commandWord) {
            result += bold(token);
            ++word;
        } else if (inner.starts_with('-')) {
            // For "[--limit=N]" dashes is 1 and the name ends at "=", giving a plain "[", a bold
            // "--limit" and a plain "=N]". A bare "--json" has no end mark, so npos is cut down to
            // its length.
            const std::size_t nameEnd = std::min(inner.find_first_of("]|="), inner.size());
            result += escaped(token.substr(0, dashes)) + bold(inner.substr(0, nameEnd)) +
                      escaped(inner.substr(nameEnd));
        } else {
            result += escaped(token);
        }
        // For the last token end is the size, so at passes it and the loop stops.
        at = end + 1;
    }
    return result;
}

// Arguments are italic and options bold, the usual man page fonts. An option that takes a value
// has the value's name after it in italics, so --limit with N becomes \fB\-\-limit\fR \fIN\fR. The
// short form -h is added here by name, as the parameter holds only --help.
std::string parameterTag(const Parameter& parameter) {
    if (parameter.positional) return "\\fI" + escaped(parameter.name) + "\\fR";
    std::string tag = bold(parameter.name);
    if (parameter.name == "--help") tag = bold("-h") + ", " + tag;
    if (!parameter.valueName.empty()) tag += " \\fI" + escaped(parameter.valueName) + "\\fR";
    return tag;
}

// .TP takes exactly the next input line as the tag and indents what follows, so a tag must not
// hold a line break. Tags and bodies are put in as they are: callers escape them first, and may
// therefore use font marks in them.
std::string entries(const std::vector<std::pair<std::string, std::string>>& tagged) {
    std::string text;
    for (const auto& [tag, body] : tagged) text += ".TP\n" + tag + "\n" + body + "\n";
    return text;
}

// One .TP entry with the synopsis as its tag and the summary as its body, followed by the
// command's parameters as nested entries.
std::string commandEntry(const CommandTable& table, const Command& command) {
    std::string text = ".TP\n" + synopsis(command) + "\n" + escaped(command.summary) + "\n";
    if (command.kind == Kind::mode) {
        text += "A mode: the words after it are its peer's, and it answers its peer in the peer's own terms.\n";
    }
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const Parameter& parameter : table.parameters(command)) {
        parameters.emplace_back(parameterTag(parameter), escaped(parameter.description));
    }
    // .RS and .RE indent the parameters below their command and must stay paired, or every later
    // entry would be shifted. Both are left out when the command has no parameters.
    if (!parameters.empty()) text += ".RS\n" + entries(parameters) + ".RE\n";
    return text;
}

}  // namespace

// Builds the page from top to bottom by appending to one string, so the order of the statements is
// the order of the sections. COMMANDS, OPTIONS and SETTINGS follow the table; the prose of the
// other sections is written by hand here and has to be changed along with the behaviour it
// describes.
std::string render(const CommandTable& table) {
    // Already escaped, as storeVariable below is already bold: both go into the text as they are,
    // and a second escaping would print their backslashes.
    const std::string suite = escaped(QueueGuardSettings::suite);
    const std::string storeVariable = bold(VornaStore::directoryVariable);
    // The date field of .TH is left empty, so the page's text does not depend on the day it is
    // built.
    std::string page = ".TH RUREREDO 1 \"\" \"rureredo " + escaped(Help::version()) + "\" \"User Commands\"\n";
    // Indexers such as mandb read this line in the form "name \- summary" for whatis and apropos,
    // so the summary has to stay on one line.
    page += ".SH NAME\nrureredo \\- " + escaped(Help::programSummary) + "\n";
    // .br breaks the line; without it roff would fill the three forms into one paragraph.
    page += ".SH SYNOPSIS\n" + bold("rureredo") + " \\fICOMMAND\\fR [\\fIARGUMENTS\\fR] [\\fIOPTIONS\\fR]\n.br\n" +
            bold("rureredo") + " [\\fICOMMAND\\fR] " + bold("--help") + "\n.br\n" + bold("rureredo --version") + "\n";
    page += ".SH DESCRIPTION\nEach command calls one operation of the engine and prints what it gives: text for "
            "people on standard output or, with " + bold("--json") +
            ", which every command that reads has, JSON: a record in the form of its file, anything else as an "
            "object of its fields.\nErrors are one line on standard error.\n";
    page += ".PP\n" + bold("--help") + " (or " + bold("-h") +
            ") after any command shows the help of the deepest command the words before it name; words after " +
            bold("--") + " are never options.\n";

    page += ".SH COMMANDS\n";
    for (const Command& command : table.commands()) page += commandEntry(table, command);

    page += ".SH OPTIONS\n";
    std::vector<std::pair<std::string, std::string>> options;
    // The same program options that the completion script offers before any command is typed.
    for (const Parameter& option : CommandTable::programOptions()) {
        options.emplace_back(parameterTag(option), escaped(option.description));
    }
    page += entries(options);

    // With no settings registered the whole section is left out, heading included.
    if (!table.settings().empty()) {
        page += ".SH SETTINGS\nThe keys that " + bold("rureredo settings") + " lists and " +
                bold("rureredo settings set") + " stores, in the settings file \\fI$XDG_CONFIG_HOME/okrat/" + suite + ".json\\fR:\n";
        std::vector<std::pair<std::string, std::string>> keys;
        // The meaning has to be a full sentence and the range a phrase without its full stop:
        // "Days to keep." and "1 to 30" give "Days to keep. Takes 1 to 30."
        for (const SettingKey& key : table.settings()) keys.emplace_back(bold(key.key), escaped(key.meaning) + " Takes " + escaped(key.range) + ".");
        page += entries(keys);
    }

    // Each pair is a path and its description. The folder's and variable's names come from
    // VornaStore and the settings file's from QueueGuardSettings, so they follow those constants;
    // the file names inside the descriptions are literals and do not.
    page += ".SH FILES\n" +
            entries({{"\\fI$XDG_DATA_HOME/" + escaped(VornaStore::folderName) + "/\\fR",
                      "The engine's store folder (mode 0700), unless " + storeVariable +
                          " names another: \\fIstatus.json\\fR, the machine's latest snapshot, "
                          "\\fIguard.json\\fR, what the overload guard holds back, \\fIceiling.log\\fR, its "
                          "memory ceilings, \\fIsim-health.json\\fR, the simulator service's health, "
                          "\\fIsimulators.json\\fR, the simulator ledger, and the "
                          "request queues \\fIsuggestions\\fR, \\fIcleanups\\fR, "
                          "\\fIuninstalls\\fR, \\fIscans\\fR and \\fImoves\\fR, "
                          "each with a \\fIpending\\fR and a \\fIdone\\fR folder of one file per request; "
                          "\\fIdisk-history\\fR holds the volumes' free space over 30 days (\\fIfree.json\\fR) and "
                          "the folder sizes of their complete scans (one file per volume); "
                          "\\fIguest-jobs.json\\fR, the guest jobs this machine runs for the owner's other machines, "
                          "\\fImacs-state.json\\fR, those machines' last reported state, "
                          "\\fIremote-too-big.json\\fR, the repositories and commands whose snapshot was too big "
                          "to send in the last three days, changed under \\fIremote-too-big.lock\\fR; "
                          "\\fIrelocations.json\\fR, the folders moved to another disk, unless "
                          "\\fBVELMO_RELOCATIONS_FILE\\fR names another file; "
                          "\\fInotch-activities.json\\fR, the activities scripts post, changed under "
                          "\\fInotch-activities.lock\\fR; "
                          "\\fItestflight.json\\fR, the App Store Connect key's identifiers, and "
                          "\\fItestflight-watch.json\\fR, the watched TestFlight uploads; "
                          "\\fInetguard\\fR, the network guard's configuration, status, history, traffic, and the "
                          "command and change files the engine service takes; "
                          "\\fIvpn-drops.json\\fR, the VPN tunnel drops the engine service recorded; "
                          "\\fInettrail\\fR, the network trail's days, known-owners ledger, names, health and "
                          "settings, and \\fIcontrol.sock\\fR, its collector's socket for commands and messages; "
                          "\\fIscreen-streams.json\\fR, the screen-sharing streams open now; "
                          "\\fInotch-shelf.json\\fR, the files put aside on the shelf (mode 0600)."},
                     {"\\fI$XDG_DATA_HOME/APPGROUP/widget.json\\fR",
                      "The widget's summary of the machine (mode 0600, its folder 0700), which the engine service "
                      "writes after each sample; APPGROUP is the setting \\fBwidgetAppGroup\\fR."},
                     {"\\fI$XDG_CONFIG_HOME/okrat/" + suite + ".json\\fR",
                      "The engine's settings (see SETTINGS)."},
                     {"\\fI$XDG_CONFIG_HOME/okrat/nettrail.key\\fR",
                      "The key that signs the network trail's known-owners ledger (mode 0600); never shown."},
                     {"\\fI~/.appstoreconnect/private_keys/AuthKey_KEYID.p8\\fR",
                      "The App Store Connect private key that signs TestFlight requests; only read, never shown."}});
    // Tags made by bold are escaped there, while the descriptions are raw roff text with their own
    // font marks.
    page += ".SH ENVIRONMENT\n" +
            entries({{storeVariable, "The store folder, when set and not empty."},
                     {bold("XDG_DATA_HOME"),
                      "Holds the store folder when " + storeVariable + " is not set; ~/.local/share when unset."},
                     {bold("XDG_CONFIG_HOME"), "Holds the settings in \\fIokrat/\\fR; ~/.config when unset."},
                     {bold("HOME"), "Stands in for the two above when they are unset."},
                     {bold("DBUS_SYSTEM_BUS_ADDRESS"),
                      "The system bus on which \\fBkeep-awake\\fR asks logind for its lock; the standard one when unset."}});
    page += ".SH EXIT STATUS\n" +
            entries({{bold("0"), "Done."},
                     {bold("1"), "Refused or failed: an unknown id, nothing to change, a write that failed."},
                     {bold("2"),
                      "A usage error: an unknown command or option, a missing or extra argument, a value that "
                      "fails its check. Nothing was changed."}});
    return page;
}

}  // namespace vorna::cli::ManualPage
