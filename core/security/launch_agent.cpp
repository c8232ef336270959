#include "core/security/launch_agent.h"

#include "core/security/entry_file.h"
#include "core/support/utf8.h"

namespace kuv {

std::string label_from_file_name(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (name.empty()) return "unknown";
    const std::string stem = file_stem(name);
    if (stem.empty() || !is_valid_utf8(stem)) return "unknown";
    return stem;
}

LaunchAgentRecord launch_agent_record(const std::filesystem::path& plist_file,
                                      const PlistValue& root) {
    LaunchAgentRecord record;
    record.plist_file = plist_file;
    record.plist_path = path_text(plist_file);

    const PlistValue* label = root.find("Label");
    record.label = label && label->is_string() ? label->text : label_from_file_name(plist_file);

    const PlistValue* run_at_load = root.find("RunAtLoad");
    record.run_at_load = run_at_load && run_at_load->is_boolean() && run_at_load->boolean;

    if (const PlistValue* args = root.find("ProgramArguments"); args && args->is_array()) {
        for (const auto& item : args->items) {
            if (item.is_string()) record.program_arguments.push_back(item.text);
        }
    }

    if (const PlistValue* program = root.find("Program"); program && program->is_string()) {
        record.target = program->text;
    } else if (!record.program_arguments.empty()) {
        record.target = record.program_arguments.front();
    }
    return record;
}

void probe_signature(LaunchAgentRecord& record, const ToolRunner& run, const std::string& program) {
    record.target_exists = false;
    record.is_unsigned = true;
    if (!record.target) return;
    std::error_code ec;
    // A bare name is deliberately tested relative to the working folder, as launchd would not
    // search PATH for it either.
    // A path with a NUL byte cannot name a file; the system call would see only its first part.
    if (record.target->empty() || record.target->find('\0') != std::string::npos) return;
    if (!std::filesystem::exists(*record.target, ec) || ec) return;
    record.target_exists = true;
    // A relative target starting with "-" would read as an option; "./" names the same file.
    std::string operand = *record.target;
    if (operand.starts_with('-')) operand = "./" + operand;
    const auto outcome = run(program, {"-dv", "--verbose=2", operand});
    record.is_unsigned = !(outcome && outcome->succeeded());
}

}  // namespace kuv
