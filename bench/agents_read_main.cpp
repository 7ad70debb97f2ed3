// quindle-agents-read FILE: reads one claude-layout transcript and prints {"replies","output"}; the coding agents'
// benchmark times it beside grep and jq (agents.sh). Not shipped. Apart from quindle-agents-tool, so that what is
// timed loads only what reading needs: the shared libraries of the scan's database are no part of a read.
#include <cstdio>

#include <vusk_core/agents/transcript.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quindle-agents-read FILE\n");
        return 2;
    }
    const auto t = vusk_core::agents::Transcript::of(argv[1], vusk_core::agents::TranscriptFormat::claude);
    if (!t) return 1;
    std::printf("{\"replies\":%llu,\"output\":%llu}\n", static_cast<unsigned long long>(t->replies),
                static_cast<unsigned long long>(t->tokens.output));
    return 0;
}
