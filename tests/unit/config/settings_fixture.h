// A temporary program directory (and autostart folder) for tests that load and save settings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "config/profile_file.h"
#include "config/settings.h"
#include "platform/program_dir.h"
#include "support/test_support.h"

class ProgramDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousDir_ = ProgramDirectory();
        SetProgramDirectory(dir.Path());
        // Autostart entries land under the temporary folder too, so these tests leave the user's
        // own entries alone.
        setenv("XDG_CONFIG_HOME", (dir.Path() + "/xdg").c_str(), 1);
        settings = std::make_unique<Settings>();
    }
    void TearDown() override { SetProgramDirectory(previousDir_); }

    void WriteIni(const std::string& content) { dir.Write("Qorvane.ini", content); }
    // The default "<missing>" tells an absent key from one stored empty.
    std::string IniValue(const char* section, const char* key) {
        return ReadProfileString(dir.File("Qorvane.ini"), section, key, "<missing>");
    }
    // Filled from the saved file alone, for comparison with the record in memory.
    std::unique_ptr<Settings> LoadedCopy() {
        auto copy = std::make_unique<Settings>();
        copy->Load();
        return copy;
    }

    testing_support::TempDir dir;
    std::unique_ptr<Settings> settings;

  private:
    // Put back in TearDown, because the program directory outlives the single test.
    std::string previousDir_;
};
