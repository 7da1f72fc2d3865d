#pragma once
// Members of one shared picture over loopback TCP, for the tests of whole
// runs: each member a TNetSession on a transport of its own bound to
// 127.0.0.1. Pacing runs on a fake clock, so a test does not wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/NetSession.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/TcpTransport.h"

class TLoopbackRoom : public ::testing::Test {
protected:
    // Past the pacing interval every cycle: the turn moves on with the paced
    // steps, so a clock that passed the interval only on every other cycle
    // would serve the same member of two each time.
    static constexpr uint32_t CycleMs = 5;
    TFakeClock clock;
    TMemoryMessageSink sink;
    struct TMember {
        TTcpTransport transport;
        std::unique_ptr<TNetSession> session;
    };
    std::vector<std::unique_ptr<TMember>> members;

    TMember& Add() {
        members.push_back(std::make_unique<TMember>());
        members.back()->transport.FBindAddress = "127.0.0.1";
        members.back()->session =
            std::make_unique<TNetSession>(members.back()->transport, clock, &sink);
        return *members.back();
    }
    // The first member hosts a 160 x 120 picture; guests join with "pw".
    TNetSession& Host(int maxMembers, int layersPerMember) {
        TMember& host = Add();
        TNetSettings settings;
        settings.UserName = "HOST";
        settings.Password = "pw";
        settings.Port = 0;
        settings.Width = 160;
        settings.Height = 120;
        settings.MaxMembers = maxMembers;
        settings.LayersPerMember = layersPerMember;
        EXPECT_TRUE(host.session->StartHost(settings));
        return *host.session;
    }
    TNetSession& Guest(const std::string& name) {
        TNetSettings join;
        join.UserName = name;
        join.Password = "pw";
        join.Address = "127.0.0.1";
        join.Port = members.front()->transport.ListeningPort();
        TMember& guest = Add();
        guest.session->StartGuest(join);
        return *guest.session;
    }
    TNetSession& Session(size_t i) { return *members[i]->session; }
    // What a test drives besides the members on every cycle, after the
    // members' transports were polled (a guest of the wire format alone).
    virtual void DriveOthers() {}
    void Cycle() {
        for (auto& m : members) m->transport.Poll(0);
        DriveOthers();
        for (auto& m : members) m->session->Cycle();
        clock.Advance(CycleMs);
    }
    bool RunUntil(const std::function<bool()>& done, int seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Cycle();
        }
        return true;
    }
    void RunCycles(int cycles) {
        for (int i = 0; i < cycles; ++i) Cycle();
    }
    // The guest's picture is open with its history applied, and the host
    // has done admitting it; false as soon as the guest's run ended instead.
    bool Joined(TNetSession& guest) {
        return RunUntil([&] {
                   return (guest.PictureOpen() && !guest.CatchingUpHistory() &&
                           Session(0).State().FPhase == TNetworkRun::PhaseDrawing) ||
                          guest.Finished();
               }) &&
               guest.PictureOpen();
    }
    // Everything sent is applied everywhere, and stays so while the
    // sockets empty out.
    bool Settle() {
        int quiet = 0;
        return RunUntil([&] {
            bool settled = true;
            for (auto& m : members)
                settled = settled && (m->session->Finished() || m->session->Drained());
            quiet = settled ? quiet + 1 : 0;
            return quiet > 20;
        });
    }
};
