// trawlex: the command-line front end. The arguments are parsed by CLI11: each
// subcommand has its options, its own --help, and `--` before a path that begins
// with a dash. Every usage error ends with exit code 1.

#include "cli/commands.h"
#include "recovery/dfxml_report.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

/// A command's exit code once everything it printed is known to have been written: a
/// full disk under stdout is a failure, not a result (exit 3).
int WithOutputChecked(const std::string& command, int code) {
  // Cleared so that the message below names only a reason set by this flush or close, not one left
  // from earlier work.
  errno = 0;
  // An earlier failed write leaves the stream's error indicator set even when nothing is left to
  // flush, so it is read first.
  const bool failed_before = std::ferror(stdout) != 0;
  // Short-circuit order means fclose runs only when nothing has failed yet. It can still report a
  // failed final write. Nothing may print to stdout after this call.
  if (std::fflush(stdout) != 0 || failed_before || std::fclose(stdout) != 0) {
    // A buffered write that failed earlier usually fails again here with its reason.
    std::fprintf(stderr, "trawlex %s: cannot write the output: %s\n", command.c_str(),
                 errno != 0 ? std::strerror(errno) : "write error");
    // Replaces the command's own code, even a successful one: output that was lost counts as a
    // failed save.
    return kExitSaveFailed;
  }
  return code;
}

/// SOURCE: an image path, or --drive N; one of them.
void AddSource(CLI::App& command, SourceArgs& source) {
  // The option pointer is kept so that --drive can exclude it. Giving both an image and a drive is
  // then a parse error, and the run ends with exit 1.
  auto* image = command.add_option("IMAGE", source.image,
                                   "disk image to read (raw, split .001 pieces or E01); "
                                   "put -- before a path that begins with a dash");
  command.add_option("--drive", source.drive, "number of the drive to read (see trawlex drives)")
      ->check(CLI::NonNegativeNumber)
      ->excludes(image);
  // This flag is only collected here; reading a set with missing or cut segments is done where the
  // source is opened.
  command.add_flag("--allow-missing-segments", source.allow_missing_segments,
                   "read an E01 set or split image that lacks segments or holds cut ones, with "
                   "the sectors there counted unreadable");
}

// IsMember rejects any other word during parsing, so the commands only ever see one of the three
// values.
void AddFormat(CLI::App& command, std::string& format) {
  command.add_option("--format", format, "output: table (default), tsv or json")
      ->check(CLI::IsMember({"table", "tsv", "json"}));
}

void AddScanOptions(CLI::App& command, ScanArgs& args) {
  command.add_flag("--real-ends", args.real_ends,
                   "check each start and end each file where its format says");
  command.add_flag("--free-space", args.free_space,
                   "search only the free space of the file systems found (and the space outside "
                   "them), and list the deleted files they still name; sectors and names still "
                   "count from the start of the disk");
  command.add_option("--retry-passes", args.retry_passes,
                     "passes over sectors skipped after read errors (default 2, 0 none)");
  command.add_option("--bad-map", args.bad_map,
                     "file of sectors known not to read; what the scan learns is written back");
  // PositiveNumber rejects 0 and negative values. The default 0, which means a limit set by the
  // file system's size, can therefore only come from leaving the option out.
  command
      .add_option("--fs-time-limit", args.fs_time_limit,
                  "with --free-space: seconds each file system may take to read before it is "
                  "searched whole (default a minute and two seconds a GiB)")
      ->check(CLI::PositiveNumber);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Finds the files whose start stands in a sector of a disk or disk image, and saves them. "
      "The source is only ever read.\n\nExit codes: 0 done, 1 usage, 2 the source could not be "
      "read or was lost, 3 saving or writing the output failed.",
      "trawlex");
  // Exactly one subcommand is required: none, or a second one, is a parse error.
  app.require_subcommand(1, 1);
  app.set_help_all_flag("--help-all", "print the help of every command");
  app.footer("Run trawlex COMMAND --help for the options of one command.");

  // Holds the chosen command's work. It is set by that subcommand's callback during parse and only
  // called after parse has succeeded.
  std::function<int()> run;
  // The work lambdas capture the argument structs below by reference. Those structs live in main
  // until run() returns.
  auto choose = [&run](CLI::App* command, std::function<int()> work) {
    command->callback([&run, work] { run = work; });
  };

  choose(app.add_subcommand("types", "list the file types a scan looks for"),
         [] { return RunTypes(); });

  // CLI11 fills these fields during parse through the references bound here. Numbers stay text so
  // the commands can check them.
  DrivesArgs drives;
  CLI::App* drives_command = app.add_subcommand(
      "drives", "list the drives a scan can read, numbered as --drive N takes them");
  drives_command->add_option("IMAGE", drives.images, "disk images to list after the disks");
  drives_command->add_flag("--details", drives.details, "type, model, id, sector size, capacity");
  AddFormat(*drives_command, drives.format);
  choose(drives_command, [&drives] { return RunDrives(drives); });

  SourceArgs info;
  CLI::App* info_command =
      app.add_subcommand("info", "show a disk's parameters and true sector count");
  AddSource(*info_command, info);
  choose(info_command, [&info] { return RunInfo(info); });

  ScanArgs scan;
  CLI::App* scan_command =
      app.add_subcommand("scan", "find the files whose start stands in a sector");
  AddSource(*scan_command, scan.source);
  AddFormat(*scan_command, scan.format);
  AddScanOptions(*scan_command, scan);
  choose(scan_command, [&scan] { return RunScanCommand(scan); });

  RecoverArgs recover;
  CLI::App* recover_command =
      app.add_subcommand("recover", "scan, then save the found files of the chosen types");
  AddSource(*recover_command, recover.scan.source);
  recover_command->add_option("-o,--output", recover.out_dir,
                              "folder to save into, made if missing (required)");
  recover_command->add_option(
      "--types", recover.types,
      "the types to save, as trawlex types names them (JPG,PDF,...); all by default");
  recover_command->add_option("--max-mb", recover.max_mb,
                              "largest size of a saved file in MB (default 20, 0 no limit)");
  AddScanOptions(*recover_command, recover.scan);
  recover_command->add_flag("--all-undeleted", recover.all_undeleted,
                            "with --free-space, save also the deleted files whose bytes failed "
                            "their checks or now belong to other files");
  recover_command->add_flag("--no-report", recover.no_report, "write no report.xml");
  choose(recover_command, [&recover] { return RunRecoverCommand(recover); });

  DumpArgs dump;
  CLI::App* dump_command =
      app.add_subcommand("dump", "print sectors in hex and as characters, 16 bytes to a line");
  AddSource(*dump_command, dump.source);
  dump_command->add_option("--lba", dump.lba, "first sector to print (required)");
  dump_command->add_option("--count", dump.count, "sectors to print (default 1)");
  choose(dump_command, [&dump] { return RunDump(dump); });

  // A bare "help" prints the main help to stdout and counts as done, not as a usage error.
  if (argc == 2 && std::strcmp(argv[1], "help") == 0) {
    std::fputs(app.help().c_str(), stdout);
    return kExitDone;
  }
  const auto named = [&](const CLI::App* command) { return command->get_name() == argv[1]; };
  // A first word that is not an option and names no subcommand gets the full help on stderr. For
  // example, "trawlex scna" exits 1 here. Words starting with '-' are left to CLI11.
  if (argc >= 2 && argv[1][0] != '-' && app.get_subcommands(named).empty()) {
    std::fprintf(stderr, "trawlex: unknown command '%s'\n", argv[1]);
    std::fputs(app.help().c_str(), stderr);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app.exit prints the requested help and returns the exit code CLI11 assigns to a help
    // request.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string name = "trawlex";
    // Only the subcommands parsed so far are listed, so an error in scan options reads "trawlex
    // scan: ...".
    for (const CLI::App* command : app.get_subcommands()) name += " " + command->get_name();
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    std::fprintf(stderr, "Run %s --help for more information.\n", name.c_str());
    return kExitUsage;
  }
  // Recorded before the work runs, so that the recovery report written during recover can include
  // it.
  SetCommandLine(CommandLineText(argc, argv));
  std::string name;
  // With require_subcommand(1, 1), this loop finds exactly one name.
  for (const CLI::App* command : app.get_subcommands()) name = command->get_name();
  // The output is checked even when the command's work succeeded.
  return WithOutputChecked(name, run());
}
