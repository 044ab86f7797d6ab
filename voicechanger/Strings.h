#pragma once
// The program's string table: every user-visible text that the window shows,
// looked up by its number as the window layout refers to them.

#include <QString>

namespace tweetle {

enum StringId : unsigned {
    IDS_APP_TITLE = 103,
    IDS_CLASS_NAME = 109,
    IDS_HOMEPAGE_CAPTION = 110,
    IDS_MAIL_BUTTON = 111,
    IDS_HEADLINE = 112,
    IDS_HOMEPAGE_ADDRESS = 113,
    IDS_RECOMMEND_CAPTION = 114,
    IDS_RECOMMENDATION_TEXT = 115,
    IDS_INSTALL_CAPTION = 116,
    IDS_INSTALL_BUTTON = 117,
    IDS_INPUT_LABEL = 118,
    IDS_OUTPUT_LABEL = 119,
    IDS_RECORD_CAPTION = 120,
    IDS_RECORD_BUTTON = 121,
    // The virtual microphone, beyond the original table.
    IDS_VIRTUAL_MIC_ENTRY = 130,
    IDS_HEAR_MYSELF = 131,
    IDS_VIRTUAL_MIC_FAILED = 132,
    IDS_HEAR_MYSELF_FAILED = 133,
    // The two voices of the context menu.
    IDS_CLASSIC_VOICE = 140,
    IDS_NATURAL_VOICE = 141,
    // The status line while the sound server or the device in use is gone.
    IDS_SOUND_LOST = 150,
};

// Text of a string id; an empty string for an id that the table lacks.
QString loadString(unsigned id);

}  // namespace tweetle
