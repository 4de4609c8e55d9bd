// The words of our "#SBATCH" lines as the installed sbatch reads them: an
// option it does not know comes back in its error message as it read it,
// before it looks for a controller (so no cluster is needed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "batch_script.h"
#include "directive_reader.h"
#include "test_files.h"

namespace cluster {
namespace {

std::string run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(SbatchReading, HostileWordsReachSbatchAsTheyAre) {
    pipeline::test::ScratchDir dir;
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string config = dir.file("slurm.conf");
    std::ofstream(config) << "ClusterName=quiltraread\nSlurmctldHost=" << host
                          << "(127.0.0.1)\nSlurmctldPort=1\nAuthType=auth/none\nNodeName=" << host
                          << " CPUs=1\nPartitionName=p Nodes=ALL Default=YES\n";
    for (const std::string& word : test::HostileWords) {
        SCOPED_TRACE(word);
        const std::string script = dir.file("job.sh");
        std::ofstream(script, std::ios::binary)
            << "#!/bin/bash\n#SBATCH --quiltra-probe=" << directiveWord(word) << "\ntrue\n";
        const std::string said =
            run("SLURM_CONF=" + config + " " + SBATCH_EXE + " " + script + " 2>&1 </dev/null");
        EXPECT_NE(said.find("unrecognized option '--quiltra-probe=" + word + "'\n"),
                  std::string::npos)
            << said;
    }
}

}  // namespace
}  // namespace cluster
