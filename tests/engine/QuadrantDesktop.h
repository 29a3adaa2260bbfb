#pragma once
// A 1024 x 768 Xvfb shared by a test suite, painted in four known quadrants for the engine's
// picture tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "XPainter.h"
#include "XvfbServer.h"

namespace engine_test {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

class QuadrantDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new fixtures::XvfbServer(1024, 768);
        x_->Export();
    }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(x_->ok());
        painter_ = std::make_unique<fixtures::XPainter>(x_->display());
        ASSERT_TRUE(painter_->ok());
    }
    // Four known quadrants; the pointer parked on the white one.
    void PaintQuadrants() {
        painter_->Fill(0, 0, 512, 384, kRed);
        painter_->Fill(512, 0, 512, 384, kGreen);
        painter_->Fill(0, 384, 512, 384, kBlue);
        painter_->Fill(512, 384, 512, 384, kWhite);
        painter_->MovePointer(1000, 750);
        painter_->Sync();
    }

    static inline fixtures::XvfbServer* x_ = nullptr;
    std::unique_ptr<fixtures::XPainter> painter_;
};

}  // namespace engine_test
