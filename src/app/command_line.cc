/*
 * Turns the program's arguments into a decision to go on or to stop with an exit status.
 * HandleCommandLine hands everything after the program name to ParseCommandLine; a run outcome
 * becomes nullopt, while help or an error writes any message plus the usage text and yields a
 * status.
 */
#include "app/command_line.h"

#include "base/exit_status.h"

namespace app {

namespace {

constexpr std::string_view kOptionName = "iconf";

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
  ParsedCommandLine out;
  for (std::size_t i = 0; i < args.size();) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option or a lone "-"
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;  // consumed; nothing after it is read
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {ParsedCommandLine::kError, "bad flag syntax: " + std::string(arg), out.iconf};
    }
    ++i;
    std::optional<std::string_view> value;
    // Only the first "=" splits, so "-iconf=a=b" gives "a=b". "-iconf=" gives an empty value that
    // still counts as present, so the next argument is not consumed.
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != kOptionName) {
      if (name == "help" || name == "h") return {ParsedCommandLine::kHelp, "", out.iconf};
      return {ParsedCommandLine::kError, "flag provided but not defined: -" + std::string(name),
              out.iconf};
    }
    // The next argument is taken even if it starts with a dash: "-iconf -h" stores "-h".
    if (!value && i < args.size()) value = args[i++];
    if (!value) {
      return {ParsedCommandLine::kError, "flag needs an argument: -" + std::string(name),
              out.iconf};
    }
    out.iconf = std::string(*value);
  }
  return out;
}

std::string Usage(std::string_view program) {
  return "Usage of " + std::string(program) + ":\n  -" + std::string(kOptionName) +
         " string\n    \tdefault config path\n";
}

std::optional<int> HandleCommandLine(base::Sink& out, int argc, const char* const* argv) {
  // With argc 0, argv + 1 would lie past argv + argc, an invalid range.
  if (argc <= 0) return std::nullopt;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (parsed.outcome == ParsedCommandLine::kRun) return std::nullopt;
  std::string text;
  if (!parsed.message.empty()) text = parsed.message + "\n";
  text += Usage(argv[0]);
  out.Write(base::Sink::kErr, text);
  return parsed.outcome == ParsedCommandLine::kHelp ? base::kExitOk : base::kExitUsageOrSelection;
}

}  // namespace app
