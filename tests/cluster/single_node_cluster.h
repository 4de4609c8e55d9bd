// A Slurm cluster of one node on this machine, for the tests of quiltra
// submit. munged, slurmctld and slurmd run in the foreground as our
// children, with their key, slurm.conf, state and logs in a temporary
// folder and ports that were free, so the machine's own Slurm (if any) is
// neither used nor touched. The daemons are stopped by their process ids on
// every way out: the destructor, a signal that ends the tests, and, should
// the test process be killed outright, the kernel's parent-death signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cluster::test {

class SingleNodeCluster {
  public:
    // Why no cluster can be started here (not root, a program missing), or none.
    static std::optional<std::string> unavailable();

    // Starts the daemons and waits until the node takes jobs. Sets
    // SLURM_CONF for this process and its children. Throws
    // std::runtime_error with the tail of the daemons' logs.
    SingleNodeCluster();
    // Cancels every job, waits for them to leave, stops the daemons.
    ~SingleNodeCluster();
    SingleNodeCluster(const SingleNodeCluster&) = delete;
    SingleNodeCluster& operator=(const SingleNodeCluster&) = delete;

    // Runs a Slurm command (squeue, scancel, ...) and returns its standard output.
    std::string command(const std::vector<std::string>& args) const;
    // Waits until the queue holds no job; false after the timeout.
    bool waitUntilIdle(double seconds) const;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    pid_t startDaemon(const std::string& name, const std::vector<std::string>& args);
    void stop();
    std::string logs() const;

    std::filesystem::path folder_;
    std::vector<pid_t> daemons_;  // in the order started
};

}  // namespace cluster::test
