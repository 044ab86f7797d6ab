#pragma once
// Shared setup of the chorus window tests: the audio test double, a registry
// file in a temporary folder and every message box recorded instead of shown.

#include "chorus/MainForm.h"
#include "platform/audio/FakeWaveAudio.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Registry.h"

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct Box {
    QString text;
    QString title;
    bool operator==(const Box& o) const { return text == o.text && title == o.title; }
};

inline void PrintTo(const Box& b, std::ostream* os)
{
    *os << "{\"" << b.text.toStdString() << "\", \"" << b.title.toStdString() << "\"}";
}

class ChorusFixture : public ::testing::Test {
protected:
    using Call = platform::FakeWaveAudio::Call;

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        registryFile_ = std::filesystem::path(dir_.path().toStdString()) / "veldrin" / "registry.reg";
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString& title) {
            boxes_.push_back(Box{text, title});
        });
    }

    void TearDown() override { platform::setMessageBoxHook({}); }

    std::unique_ptr<TForm1> openForm()
    {
        auto form = std::make_unique<TForm1>(audio_, registryFile_);
        form->show();
        return form;
    }

    // Delivers the devices' posted completions and the posted close requests.
    static void pump()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }

    // Writes the key with the given .reg value lines.
    void storeValues(const std::string& lines)
    {
        std::filesystem::create_directories(registryFile_.parent_path());
        std::ofstream(registryFile_, std::ios::binary) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n"
                                                       << lines;
    }

    std::string storedValue(const char* name)
    {
        platform::Registry reg(registryFile_);
        if (!reg.openKey(TForm1::kRegistryKey, false))
            return "<no key>";
        return reg.readString(name);
    }

    platform::FakeWaveAudio audio_;
    QTemporaryDir dir_;
    std::filesystem::path registryFile_;
    std::vector<Box> boxes_;
};
