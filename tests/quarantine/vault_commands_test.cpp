// The vault commands through the real `kuv` binary, with HOME pointed at a temp folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "core/quarantine/manifest.h"
#include "core/support/json.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

// POSIX leaves it to the program to declare this variable; start_server reads it to hand the
// test's own environment on to the server.
extern char** environ;

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_kuv;
using test::TempDir;
using test::write_file;

// All runs within a test must get the same home: each run is a new process, and the vault under
// that folder is what carries state from one to the next.
std::map<std::string, std::string> home_env(const fs::path& home) {
    return {{"HOME", home.string()}, {"USERPROFILE", ""}};
}

// Only builds the path and creates nothing, so tests can use it to check whether the folder
// exists.
fs::path vault_of(const fs::path& home) {
    return home / ".kuv" / "quarantine";
}

// Expects one whole JSON value per line; the newline after the last reply adds no extra element.
// Empty output gives an empty list, over which a loop checks nothing, so a test that relies on the
// number of replies has to compare the size itself.
std::vector<Json> reply_lines(const std::string& out) {
    std::vector<Json> replies;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        replies.push_back(Json::parse(line));
    return replies;
}

// The server takes one request per line. Compact JSON contains no raw line break, since those
// inside strings are escaped, so the newline added here is the only one. The id comes back in the
// reply and is how a reply is matched to its request.
std::string serve_request(int id, const std::string& cmd, const Json& args) {
    Json request = Json::object();
    request["id"] = id;
    request["cmd"] = cmd;
    request["args"] = args;
    return dump_compact(request) + "\n";
}

TEST(VaultCommands, FreshHomeListsNothingAndWritesNoManifest) {
    TempDir tmp;
    const auto home = tmp / "home";
    const auto run = run_kuv({"call", "kuv_quarantine_list"}, "", home_env(home));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    // Listing makes the vault folder but must not write a manifest, and neither must a move of no
    // paths below.
    EXPECT_TRUE(fs::is_directory(vault_of(home)));
    EXPECT_FALSE(fs::exists(vault_of(home) / "manifest.json"));

    const auto empty =
        run_kuv({"call", "kuv_quarantine_caches", R"({"paths":[]})"}, "", home_env(home));
    EXPECT_EQ(empty.out, "[0,0.0,0]\n");
    EXPECT_FALSE(fs::exists(vault_of(home) / "manifest.json"));
}

TEST(VaultCommands, QuarantinePathShowsHomeFirstAndCreatesNothing) {
    TempDir tmp;
    // The two variables name different folders, so the answer shows which one wins. Asking for the
    // path must create neither of them.
    const auto run =
        run_kuv({"call", "kuv_get_quarantine_path"}, "",
                {{"HOME", (tmp / "h").string()}, {"USERPROFILE", (tmp / "u").string()}});
    EXPECT_EQ(run.out, dump_compact(Json((tmp / "h" / ".kuv" / "quarantine").string())) + "\n");
    EXPECT_FALSE(fs::exists(tmp / "h"));
    EXPECT_FALSE(fs::exists(tmp / "u"));
}

TEST(VaultCommands, CachesListAndRestoreAnswerTheirShapes) {
    TempDir tmp;
    const auto home = tmp / "home";
    const auto cache = tmp / "cache";
    // The cache holds one file of 1 MiB and a link to a 2 MiB file outside it. The link must not
    // be followed when the size is counted, or the answer would be 3 MiB.
    write_file(cache / "a.bin", std::string(1048576, 'a'));
    write_file(tmp / "big.bin", std::string(2 * 1048576, 'b'));
    fs::create_symlink(tmp / "big.bin", cache / "big-link");
    Json args = Json::object();
    args["paths"] = Json::array({(tmp / "missing").string(), cache.string()});
    const auto moved =
        run_kuv({"call", "kuv_quarantine_caches", dump_compact(args)}, "", home_env(home));
    EXPECT_EQ(moved.exit_code, 0) << moved.err;
    // The reply is bytes, the same in MiB, and the number of items moved: 1048576 / 2^20 = 1.0.
    // Two paths were given, but the missing one is passed over without an error, so the count is
    // 1.
    EXPECT_EQ(moved.out, "[1048576,1.0,1]\n");

    const auto list = run_kuv({"call", "kuv_quarantine_list"}, "", home_env(home));
    const auto entries = Json::parse(list.out);
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    std::vector<std::string> keys;
    for (const auto& item : entry.items())
        keys.push_back(item.key());
    // The vectors are compared in order, so this fixes the order of the keys in the reply and not
    // just their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "original_path", "quarantine_path", "timestamp",
                                              "size_bytes", "item_type"}));
    EXPECT_EQ(entry["original_path"], cache.string());
    EXPECT_EQ(entry["item_type"], "process_associated_cache");
    EXPECT_EQ(entry["size_bytes"], 1048576);
    EXPECT_TRUE(entry["id"].get<std::string>().ends_with("_cache"));

    const std::string id = entry["id"];
    // The raw string pieces around the id join up to {"id":"..."}. The id is put in without
    // escaping, which works as long as ids contain no quote or backslash.
    const auto restored = run_kuv({"call", "kuv_quarantine_restore", R"({"id":")" + id + R"("})"},
                                  "", home_env(home));
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, dump_compact(Json(cache.string())) + "\n");
    EXPECT_EQ(read_file(cache / "a.bin").size(), 1048576u);

    const auto again = run_kuv({"call", "kuv_quarantine_restore", R"({"id":")" + id + R"("})"}, "",
                               home_env(home));
    // A restored item is gone from the vault, so a second restore fails with exit code 1, nothing
    // on standard output and the message on standard error.
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Quarantine ID not found\n");
}

TEST(VaultCommands, FiftyConcurrentMovesOfTheSameNameAreAllListedAndAllRestore) {
    TempDir tmp;
    const auto home = tmp / "home";
    constexpr int COUNT = 50;
    std::string input;
    for (int i = 0; i < COUNT; ++i) {
        // Every folder moved has the same last name, so ids built from the name and the time alone
        // would collide. Each file holds its own number, which later shows whether every folder
        // went back to its own project.
        const auto dir = tmp / ("project" + std::to_string(i)) / "node_modules";
        write_file(dir / "index.js", std::to_string(i));
        input +=
            serve_request(i, "kuv_quarantine_caches", Json{{"paths", Json::array({dir.string()})}});
    }
    const auto served = run_kuv({"serve", "--stdio"}, input, home_env(home));
    ASSERT_EQ(served.exit_code, 0) << served.err;
    const auto replies = reply_lines(served.out);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(COUNT));
    for (const auto& reply : replies) {
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        // Replies are matched by id, so their order does not matter. The size is the number of
        // digits in the file: request 7 moved one byte and must answer [1,0.0,1], request 42 moved
        // two and must answer [2,0.0,1]. Both are too small to show in MiB.
        const auto bytes = std::to_string(reply["id"].get<int>()).size();
        EXPECT_EQ(dump_compact(reply["value"]), "[" + std::to_string(bytes) + ",0.0,1]");
    }

    const auto entries = load_manifest(vault_of(home) / "manifest.json");
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(COUNT));
    std::set<std::string> ids;
    std::string restores;
    for (const auto& entry : entries) {
        ids.insert(entry.id);
        // These requests all carry id 0, because only the ok flag of their replies is looked at.
        restores += serve_request(0, "kuv_quarantine_restore", Json{{"id", entry.id}});
    }
    // The set drops duplicates, so a size of 50 proves that no two items share an id.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(COUNT));

    const auto back = run_kuv({"serve", "--stdio"}, restores, home_env(home));
    for (const auto& reply : reply_lines(back.out))
        EXPECT_EQ(reply["ok"], true) << reply.dump();
    for (int i = 0; i < COUNT; ++i) {
        EXPECT_EQ(read_file(tmp / ("project" + std::to_string(i)) / "node_modules" / "index.js"),
                  std::to_string(i));
    }
    EXPECT_TRUE(load_manifest(vault_of(home) / "manifest.json").empty());
}

// Starts `kuv serve --stdio` reading `input_file` and writing to `output_file`, without waiting.
pid_t start_server(const fs::path& home, const fs::path& input_file, const fs::path& output_file) {
    std::vector<std::string> env_text{"HOME=" + home.string()};
    // Inherited HOME and USERPROFILE are left out, so the environment holds the test's HOME once;
    // with two entries of one name, which of them counts would be up to the reader.
    for (char** e = environ; *e; ++e) {
        const std::string_view var = *e;
        if (!var.starts_with("HOME=") && !var.starts_with("USERPROFILE="))
            env_text.emplace_back(var);
    }
    // The pointers lead into the strings of env_text, so they are taken only once that vector is
    // complete: adding to it could move the strings and leave the pointers dangling. execve needs
    // the list to end with a null pointer.
    std::vector<char*> envp;
    for (auto& text : env_text)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = test::kuv_path();
    std::string serve = "serve", stdio = "--stdio";
    char* argv[] = {program.data(), serve.data(), stdio.data(), nullptr};
    // Both descriptors close by themselves at execve. The copies that dup2 makes on 0 and 1 do not
    // inherit that flag, so the server keeps exactly its input and output.
    const int in = ::open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Everything that allocates memory is done before the fork, and the child makes only plain
    // system calls. That keeps it correct even if another thread held the allocator's lock at that
    // moment.
    const pid_t pid = ::fork();
    // execve returns only when it fails; exit code 127 then reaches the caller through waitpid and
    // fails its check for 0. _exit ends the child without running the test program's exit handlers
    // or flushing its buffers a second time.
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    // The caller has to wait for this process; until it has ended, the output file may be
    // incomplete.
    return pid;
}

TEST(VaultCommands, TwoRunningProgramsLoseNoEntry) {
    TempDir tmp;
    const auto home = tmp / "home";
    constexpr int PER_PROGRAM = 25;
    pid_t pids[2];
    for (int program = 0; program < 2; ++program) {
        std::string input;
        for (int i = 0; i < PER_PROGRAM; ++i) {
            // The folders differ between programs and rounds, but the moved part is called
            // "target" each time, so the two programs compete for the same names in one vault.
            const auto dir = tmp / ("p" + std::to_string(program) + "-" + std::to_string(i));
            write_file(dir / "target" / "x", "x");
            input += serve_request(i, "kuv_quarantine_caches",
                                   Json{{"paths", Json::array({(dir / "target").string()})}});
        }
        const auto in = tmp / ("in" + std::to_string(program));
        // The input file must be complete before its server starts, because the server takes the
        // end of the file as the end of its requests.
        write_file(in, input);
        pids[program] = start_server(home, in, tmp / ("out" + std::to_string(program)));
    }
    for (const pid_t pid : pids) {
        int status = 0;
        // Both servers are waited for before any output or the manifest is read, so the checks
        // below see the final state.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int program = 0; program < 2; ++program) {
        for (const auto& reply : reply_lines(read_file(tmp / ("out" + std::to_string(program)))))
            EXPECT_EQ(reply["ok"], true) << reply.dump();
    }
    const auto entries = load_manifest(vault_of(home) / "manifest.json");
    // If one program read the manifest, the other wrote it and the first then wrote back its older
    // copy, entries would be missing here. All 2 * 25 = 50 must be listed.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(2 * PER_PROGRAM));
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        ids.insert(entry.id);
        // Each listed entry must also have its files in the vault, so a manifest that merely looks
        // complete does not pass.
        EXPECT_TRUE(fs::exists(entry.quarantine_path)) << entry.id;
    }
    EXPECT_EQ(ids.size(), entries.size());
}

// Moves `paths` into the vault of `home` and answers their ids, oldest first.
std::vector<std::string> quarantine(const fs::path& home, const std::vector<fs::path>& paths) {
    Json list = Json::array();
    for (const auto& path : paths)
        list.push_back(path.string());
    const auto moved = run_kuv(
        {"call", "kuv_quarantine_caches", dump_compact(Json{{"paths", list}})}, "", home_env(home));
    EXPECT_EQ(moved.exit_code, 0) << moved.err;
    std::vector<std::string> ids;
    // The ids come from the whole manifest, not just from this call. They line up with `paths`
    // only when the vault was empty before and every path was moved.
    for (const auto& entry : load_manifest(vault_of(home) / "manifest.json"))
        ids.push_back(entry.id);
    return ids;
}

TEST(VaultSubcommands, PurgeDeletesOnlyWhatIsNamedOrOldEnoughAndFreesTheSpace) {
    TempDir tmp;
    const auto home = tmp / "home";
    // Exactly 1 MiB, which is where the "freeing 1.0 MiB" expected below comes from.
    write_file(tmp / "a" / "big.bin", std::string(1 << 20, 'a'));
    write_file(tmp / "b" / "small.bin", "b");
    write_file(tmp / "outside" / "keep", "keep");
    // A link inside an item leads out of the vault: purging never follows it.
    fs::create_directory_symlink(tmp / "outside", tmp / "b" / "out");
    const auto ids = quarantine(home, {tmp / "a", tmp / "b"});
    ASSERT_EQ(ids.size(), 2u);

    // Without --yes and without a terminal to ask on, the purge must refuse with exit code 2 and
    // leave the item in place.
    const auto asked = run_kuv({"vault", "purge", ids[0]}, "", home_env(home));
    EXPECT_EQ(asked.exit_code, 2) << "no terminal and no --yes: " << asked.err;
    EXPECT_TRUE(fs::exists(vault_of(home) / ids[0]));

    const auto purged = run_kuv({"vault", "purge", "--yes", ids[0]}, "", home_env(home));
    EXPECT_EQ(purged.exit_code, 0) << purged.err;
    EXPECT_TRUE(purged.out.starts_with("Deleted 1 item for good, freeing 1.0 MiB")) << purged.out;
    EXPECT_FALSE(fs::exists(vault_of(home) / ids[0]));
    ASSERT_EQ(load_manifest(vault_of(home) / "manifest.json").size(), 1u);

    // Nothing is a day old yet; everything is older than zero hours.
    const auto young =
        run_kuv({"vault", "purge", "--yes", "--older-than", "1d"}, "", home_env(home));
    EXPECT_EQ(young.out, "Nothing in the vault is that old.\n");
    const auto bad = run_kuv({"vault", "purge", "--older-than", "soon"}, "", home_env(home));
    EXPECT_EQ(bad.exit_code, 2);
    // Zero hours takes in everything still in the vault. The first item was purged above, so the
    // reply names only the second.
    const auto all =
        run_kuv({"vault", "purge", "--yes", "--older-than", "0h", "--json"}, "", home_env(home));
    EXPECT_EQ(all.exit_code, 0) << all.err;
    const auto reply = Json::parse(all.out);
    EXPECT_EQ(reply["purged"], Json::array({ids[1]}));
    EXPECT_EQ(reply["failed"], Json::array());
    EXPECT_EQ(read_file(tmp / "outside" / "keep"), "keep");
    EXPECT_TRUE(load_manifest(vault_of(home) / "manifest.json").empty());

    // An id that is not in the vault is reported in the "failed" list of an ordinary reply, next
    // to zero bytes freed, rather than as an error message in place of the reply.
    const auto unknown =
        run_kuv({"call", "kuv_quarantine_purge", R"({"ids":["nope"]})"}, "", home_env(home));
    EXPECT_EQ(
        unknown.out,
        R"({"purged":[],"bytes_freed":0,"failed":[{"id":"nope","error":"Quarantine ID not found"}]})"
        "\n");
}

TEST(VaultSubcommands, RestoreToAnotherFolderAndAClearConflict) {
    TempDir tmp;
    const auto home = tmp / "home";
    write_file(tmp / "proj" / "node_modules" / "x", "x");
    const auto ids = quarantine(home, {tmp / "proj" / "node_modules"});
    ASSERT_EQ(ids.size(), 1u);
    // The move took the whole folder away; this write makes a new one under the same name, which
    // is what the restore then runs into.
    write_file(tmp / "proj" / "node_modules" / "new", "in the way");

    const auto refused = run_kuv({"vault", "restore", ids[0]}, "", home_env(home));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "kuv vault restore: " + (tmp / "proj" / "node_modules").string() +
                               " already exists; move it away or restore to another folder (kuv "
                               "vault restore ID --to DIR)\n");
    // The command itself keeps its own error text.
    const auto call = run_kuv({"call", "kuv_quarantine_restore", R"({"id":")" + ids[0] + R"("})"},
                              "", home_env(home));
    EXPECT_EQ(call.err, "File exists\n");

    // Both refusals above must have left the item in the vault, since the same id is restored
    // here. The target folder does not exist yet and is created; the item goes into it under its
    // own name.
    const auto elsewhere = run_kuv(
        {"vault", "restore", ids[0], "--to", (tmp / "elsewhere").string()}, "", home_env(home));
    EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
    EXPECT_EQ(read_file(tmp / "elsewhere" / "node_modules" / "x"), "x");
    EXPECT_EQ(read_file(tmp / "proj" / "node_modules" / "new"), "in the way");
    EXPECT_TRUE(load_manifest(vault_of(home) / "manifest.json").empty());
}

TEST(VaultSubcommands, ACorruptManifestIsNamedAndItsItemsRecovered) {
    TempDir tmp;
    const auto home = tmp / "home";
    write_file(tmp / "a" / "x", "a");
    write_file(tmp / "b" / "x", "b");
    const auto ids = quarantine(home, {tmp / "a", tmp / "b"});
    ASSERT_EQ(ids.size(), 2u);
    // The text breaks off inside the first entry, before any id or path. Whatever is recovered
    // below therefore cannot come from the manifest.
    write_file(vault_of(home) / "manifest.json", "{\"entries\": [{\"id\"");

    // The list shown is not the vault's content: said, and the listing fails.
    const auto listed = run_kuv({"vault"}, "", home_env(home));
    EXPECT_EQ(listed.exit_code, 1) << listed.err;
    EXPECT_EQ(listed.out.find("The vault is empty"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("manifest could not be read"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("2 items in the vault folder are not listed"), std::string::npos)
        << listed.out;

    const auto recovered = run_kuv({"vault", "recover"}, "", home_env(home));
    EXPECT_EQ(recovered.exit_code, 0) << recovered.err;
    EXPECT_NE(recovered.out.find("set aside as manifest.json.unreadable-"), std::string::npos)
        << recovered.out;
    EXPECT_NE(recovered.out.find("Listed 2 items again."), std::string::npos) << recovered.out;
    // The entries must come back in their old order and with their original paths, and the restore
    // below shows that an id handed out before the damage still works.
    const auto entries = load_manifest(vault_of(home) / "manifest.json");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].original_path, (tmp / "a").string());
    EXPECT_EQ(entries[1].original_path, (tmp / "b").string());
    const auto again = run_kuv({"vault", "restore", ids[1]}, "", home_env(home));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_file(tmp / "b" / "x"), "b");
}

TEST(VaultSubcommands, ABlockedManifestPipeNeverHangsAListing) {
    TempDir tmp;
    const auto home = tmp / "home";
    fs::create_directories(vault_of(home));
    // Opening a pipe for reading normally blocks until somebody opens it for writing, which nobody
    // does here. A listing that opened it in the ordinary way would never return.
    ASSERT_EQ(::mkfifo((vault_of(home) / "manifest.json").c_str(), 0600), 0);
    const auto listed = run_kuv({"call", "kuv_quarantine_list"}, "", home_env(home));
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "[]\n");
}

}  // namespace
}  // namespace kuv
