#pragma once
// Fixture base of tests that each run on a sound server of their own
// (scripts/sound-server.sh), with the real devices on it. Skips when
// PULSE_SERVER is unset. A derived SetUp calls this one first and returns
// when IsSkipped() or HasFatalFailure(); a derived TearDown releases what
// uses `real_` and then calls this one. Main thread only.

#include "platform/pulse/PulseWaveAudio.h"
#include "tests/platform/SoundRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace testsupport {

class PrivateServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("PULSE_SERVER") == nullptr)
            GTEST_SKIP() << "PULSE_SERVER is unset: no sound server in this environment (scripts/sound-server.sh)";
        server_ = std::make_unique<platform::test::PrivateServer>();
        ASSERT_TRUE(server_->ok()) << "could not start a private sound server";
        platform::PulseWaveAudio::Options options;
        options.server = server_->server();
        real_ = std::make_unique<platform::PulseWaveAudio>(options);
    }

    void TearDown() override
    {
        real_.reset();
        server_.reset();
    }

    std::unique_ptr<platform::test::PrivateServer> server_;
    std::unique_ptr<platform::PulseWaveAudio> real_;
};

}  // namespace testsupport
