/*
 * Starts a private Slurm cluster and takes it down again. The constructor works in a fixed order:
 * folder, clean environment, key, munged, slurm.conf, slurmctld, slurmd, then polling until the
 * node is idle. Process ids are kept twice under the same index, in daemons_ for the orderly
 * stop() and in runningDaemons for the signal handler. The class talks to the running cluster
 * through command(), which the readiness check, the destructor and waitUntilIdle share.
 */
#include "single_node_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace cluster::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* Programs[] = {"munged", "slurmctld", "slurmd",   "sbatch",
                                    "squeue", "scancel",   "scontrol", "sinfo"};

// An empty entry in PATH means the current folder, as in a shell. The first match wins, so the
// sbin folders added at the end serve just as a fallback.
std::optional<fs::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    // Daemons live in sbin, which a user's PATH may lack.
    folders += ":/usr/sbin:/sbin";
    std::istringstream list(folders);
    for (std::string folder; std::getline(list, folder, ':');) {
        const fs::path file = fs::path(folder.empty() ? "." : folder) / program;
        if (::access(file.c_str(), X_OK) == 0) return file;
    }
    return std::nullopt;
}

// The daemons' ids for the signal handler, which may not take locks.
constexpr int MaxDaemons = 4;
// Slot i holds the same process as daemons_[i]; 0 marks a free slot.
std::array<std::atomic<pid_t>, MaxDaemons> runningDaemons{};

// Taking each id with exchange(0) keeps a second signal, arriving while this runs, from signalling
// the same process again. Raising the signal anew under its default action lets the parent of the
// tests see the true cause of death.
extern "C" void stopDaemonsAndDie(int signal) {
    for (auto& daemon : runningDaemons) {
        const pid_t pid = daemon.exchange(0);
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installSignalHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
        struct sigaction action = {};
        action.sa_handler = stopDaemonsAndDie;
        sigemptyset(&action.sa_mask);
        // The handler is dropped on its first delivery, so a crash inside it ends the process
        // instead of entering it again.
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

// Two ports nobody listens on now: both are held while the second is chosen.
std::array<int, 2> freePorts() {
    // Port 0, left by the zeroed address, asks the kernel to pick a free one; getsockname then
    // tells which.
    std::array<int, 2> sockets{}, ports{};
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i] = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (sockets[i] < 0 ||
            ::bind(sockets[i], reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(sockets[i], reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
        }
        ports[i] = ntohs(address.sin_port);
    }
    // The daemons bind these ports themselves, so both must be released before the numbers are
    // handed out.
    for (const int socket : sockets) ::close(socket);
    return ports;
}

// Cuts the domain: "node3.lab" gives "node3", and a name without a dot stays whole, as find then
// returns npos.
std::string shortHostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host = name;
    return host.substr(0, host.find('.'));
}

// With 20 lines in the file and 8 asked for, it starts at index 12. The comparison keeps the
// unsigned subtraction from wrapping on short files; a file that cannot be opened gives an empty
// text.
std::string tail(const fs::path& file, std::size_t lines) {
    std::ifstream in(file);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string text;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        text += "    " + all[i] + "\n";
    }
    return text;
}

// Polls every 50 ms and tests the condition before the clock, so one that already holds succeeds
// even with no time left. A slow condition can overrun the deadline, since it is not interrupted.
template <typename Done>
bool waitFor(double seconds, Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

// Call this before constructing a cluster: the constructor does not repeat the checks, and
// startDaemon relies on its program being found.
std::optional<std::string> SingleNodeCluster::unavailable() {
    if (::geteuid() != 0) {
        return "the Slurm cluster tests start slurmctld, slurmd and munged, which needs root";
    }
    for (const char* program : Programs) {
        if (!onPath(program)) {
            return std::string("the Slurm cluster tests need ") + program +
                   " (scripts/install-deps --test installs slurm-wlm and munge)";
        }
    }
    return std::nullopt;
}

SingleNodeCluster::SingleNodeCluster() {
    installSignalHandlers();
    // mkdtemp overwrites the X's in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "quiltra-slurm-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder: " +
                                 std::string(std::strerror(errno)));
    }
    folder_ = pattern;
    // A constructor that throws gets no destructor call, so from here on the catch block has to
    // stop the daemons and remove the folder.
    try {
        fs::create_directories(folder_ / "state");
        fs::create_directories(folder_ / "spool");
        // Settings of a Slurm outside ours must not reach the commands we run.
        for (char** variable = environ; *variable != nullptr;) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('='));
            if (name.starts_with("SLURM_") || name.starts_with("SBATCH_") ||
                name.starts_with("SQUEUE_")) {
                ::unsetenv(name.c_str());
            } else {
                // unsetenv moves the later entries down one slot, so the pointer advances only
                // past an entry that is kept; otherwise the one after a removed entry would be
                // skipped.
                ++variable;
            }
        }

        const fs::path key = folder_ / "munge.key";
        {
            // The inner block closes the key file, and so flushes it, before munged reads it.
            std::random_device random;
            std::ofstream out(key, std::ios::binary);
            for (int i = 0; i < 256; ++i) {
                const auto word = random();
                out.write(reinterpret_cast<const char*>(&word), sizeof word);
            }
        }
        fs::permissions(key, fs::perms::owner_read);
        const fs::path socket = folder_ / "munge.socket";
        // munged comes first because the other two daemons authenticate through its socket; the
        // socket's appearance shows that it is up.
        startDaemon("munged", {"--foreground", "--force", "--key-file=" + key.string(),
                               "--socket=" + socket.string(),
                               "--pid-file=" + (folder_ / "munged.pid").string(),
                               "--log-file=" + (folder_ / "munged.log").string(),
                               "--seed-file=" + (folder_ / "munged.seed").string()});
        if (!waitFor(10, [&] { return fs::exists(socket); })) {
            throw std::runtime_error("munged made no socket");
        }

        const auto [controllerPort, nodePort] = freePorts();
        const std::string host = shortHostName();
        const fs::path config = folder_ / "slurm.conf";
        std::ofstream(config) << "ClusterName=quiltratest\n"
                              << "SlurmctldHost=" << host << "(127.0.0.1)\n"
                              << "SlurmctldPort=" << controllerPort << "\n"
                              << "SlurmdPort=" << nodePort << "\n"
                              << "SlurmUser=root\nSlurmdUser=root\n"
                              << "AuthType=auth/munge\nCredType=cred/munge\n"
                              << "AuthInfo=socket=" << socket.string() << "\n"
                              << "StateSaveLocation=" << (folder_ / "state").string() << "\n"
                              << "SlurmdSpoolDir=" << (folder_ / "spool").string() << "\n"
                              << "SlurmctldPidFile=" << (folder_ / "slurmctld.pid").string() << "\n"
                              << "SlurmdPidFile=" << (folder_ / "slurmd.pid").string() << "\n"
                              << "SlurmctldLogFile=" << (folder_ / "slurmctld.log").string() << "\n"
                              << "SlurmdLogFile=" << (folder_ / "slurmd.log").string()
                              << "\n"
                              // No cgroups, accounting or MPI: what a bare machine or a
                              // container has.
                              << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                              << "JobAcctGatherType=jobacct_gather/none\n"
                              << "AccountingStorageType=accounting_storage/none\n"
                              << "JobCompType=jobcomp/none\nMpiDefault=none\n"
                              << "SchedulerType=sched/builtin\n"
                              << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
                              // Four CPUs on any machine, so that four tasks run at once.
                              << "SlurmdParameters=config_overrides\n"
                              << "ReturnToService=2\n"
                              // A cancelled task that ignores SIGTERM is killed a second later.
                              << "KillWait=1\n"
                              << "NodeName=" << host << " NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN\n"
                              << "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE "
                                 "State=UP\n";
        ::setenv("SLURM_CONF", config.c_str(), 1);
        // Both daemons find slurm.conf through the SLURM_CONF just set, which they inherit. -D
        // keeps them in the foreground, so the id that fork returned stays the daemon's own.
        startDaemon("slurmctld", {"-D"});
        startDaemon("slurmd", {"-D"});
        // While the controller does not answer yet, the output is empty and the polling goes on.
        const bool ready = waitFor(30, [&] {
            return command({"sinfo", "--noheader", "-o", "%T"}).find("idle") != std::string::npos;
        });
        if (!ready) throw std::runtime_error("the node did not become idle within 30 s");
    } catch (const std::exception& error) {
        // The logs must be read before stop(), which deletes the folder they are in.
        const std::string message = std::string("starting a Slurm cluster in ") + folder_.string() +
                                    ": " + error.what() + "\n" + logs();
        stop();
        throw std::runtime_error(message);
    }
}

// Jobs are cancelled while the controller still runs to carry it out. After 15 s the daemons are
// stopped even if jobs remain.
SingleNodeCluster::~SingleNodeCluster() {
    command({"scancel", "--user=root"});
    waitUntilIdle(15);
    stop();
}

pid_t SingleNodeCluster::startDaemon(const std::string& name,
                                     const std::vector<std::string>& args) {
    if (daemons_.size() == MaxDaemons) throw std::runtime_error("too many daemons");
    const std::string program = onPath(name)->string();
    const std::string out = (folder_ / (name + ".out")).string();
    // The argument list is built before the fork, because the child may not allocate memory. argv
    // points into these strings, so they must not change until exec.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Taken before the fork so that the child can notice a parent that died before prctl took
    // effect, for which no signal would come. The kernel ties that signal to the thread that
    // forked, so the thread creating the cluster must outlive it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork for " + name);
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // the tests ended already
        ::setpgid(0, 0);  // a Ctrl-C meant for the tests reaches us through them
        const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The size is the new daemon's index only until push_back, so the slot is filled first.
    runningDaemons[daemons_.size()].store(pid);
    daemons_.push_back(pid);
    return pid;
}

void SingleNodeCluster::stop() {
    // The node first, its controller next, their authentication last.
    for (std::size_t i = daemons_.size(); i-- > 0;) {
        const pid_t pid = daemons_[i];
        // The slot is cleared before waitpid reaps the process: afterwards the kernel may reuse
        // the id, and the signal handler could hit a stranger.
        runningDaemons[i].store(0);
        ::kill(pid, SIGTERM);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the daemon still runs and its id once it is
        // reaped. After 10 s SIGKILL follows, with a blocking wait.
        const bool ended = waitFor(10, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    daemons_.clear();
    // The error code overload keeps a file that cannot be removed from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Single quotes make the shell pass each argument as one word, so an argument must not contain one
// itself. Error output and exit status are dropped: a command that fails without output returns an
// empty string.
std::string SingleNodeCluster::command(const std::vector<std::string>& args) const {
    std::string line;
    for (const auto& arg : args) line += "'" + arg + "' ";
    FILE* pipe = ::popen((line + "2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool SingleNodeCluster::waitUntilIdle(double seconds) const {
    return waitFor(seconds, [&] { return command({"squeue", "--noheader"}).empty(); });
}

// The .out files hold what startDaemon redirected, the .log files what slurm.conf asked for. Files
// of daemons not started yet are skipped.
std::string SingleNodeCluster::logs() const {
    std::string text;
    for (const char* name :
         {"munged.out", "slurmctld.log", "slurmctld.out", "slurmd.log", "slurmd.out"}) {
        if (fs::exists(folder_ / name)) text += name + std::string(":\n") + tail(folder_ / name, 8);
    }
    return text;
}

}  // namespace cluster::test
