/*
 * Looks up the window's texts by number in a single switch. Most are literals held here; the
 * homepage address and the recommendation text come from the constants in ShellServices.h, so each
 * has one source.
 */
#include "voicechanger/Strings.h"

#include "voicechanger/ShellServices.h"

namespace tweetle {

QString loadString(unsigned id)
{
    // The parameter is a plain unsigned, not a StringId, so numbers outside the enum can arrive
    // and must end in the default branch.
    switch (id) {
    case IDS_APP_TITLE:
        return QStringLiteral("Tweetle 1.0 - the voice changer");
    case IDS_CLASS_NAME:
        return QStringLiteral("TWEETLE");
    case IDS_HOMEPAGE_CAPTION:
        return QStringLiteral("Go to homepage for more great software!");
    case IDS_MAIL_BUTTON:
        return QStringLiteral("Mail to friend");
    case IDS_HEADLINE:
        return QStringLiteral("Plug in your microphone and listen to your tweetle!");
    case IDS_HOMEPAGE_ADDRESS:
        // openHomepage opens this same constant, so the address shown and the one opened cannot
        // drift apart.
        return QString::fromUtf8(homepageAddress);
    case IDS_RECOMMEND_CAPTION:
        return QStringLiteral("Recommend Tweetle to a friend");
    case IDS_RECOMMENDATION_TEXT:
        // Decoded from UTF-8 into a new QString on each call, unlike the literals, whose data is
        // built in at compile time.
        return QString::fromUtf8(recommendationText);
    case IDS_INSTALL_CAPTION:
        return QStringLiteral("Copy Tweetle to Desktop");
    case IDS_INSTALL_BUTTON:
        return QStringLiteral("Install on Dektop");
    case IDS_INPUT_LABEL:
        return QStringLiteral("Microphone Source");
    case IDS_OUTPUT_LABEL:
        return QStringLiteral("Sound Output");
    case IDS_RECORD_CAPTION:
        return QStringLiteral("Save a recording on desktop");
    case IDS_RECORD_BUTTON:
        return QStringLiteral("Record");
    case IDS_VIRTUAL_MIC_ENTRY:
        return QStringLiteral("Tweetle Microphone (for other programs)");
    case IDS_HEAR_MYSELF:
        return QStringLiteral("Hear Myself (with Tweetle Microphone)");
    case IDS_VIRTUAL_MIC_FAILED:
        // The two pieces join into one literal; the space that ends the first keeps the sentences
        // apart.
        return QStringLiteral("The sound server could not make the Tweetle Microphone for other programs. "
                              "Tweetle plays to your sound output instead.");
    case IDS_HEAR_MYSELF_FAILED:
        return QStringLiteral("The sound server could not play the Tweetle Microphone on your sound output.");
    case IDS_CLASSIC_VOICE:
        return QStringLiteral("Classic Voice");
    case IDS_NATURAL_VOICE:
        return QStringLiteral("Natural Voice");
    case IDS_SOUND_LOST:
        return QStringLiteral("No sound: the sound server or device went away. Waiting for it to come back...");
    // The numbering has gaps, such as 104 to 108 and 122 to 129, and those end here too. The
    // result is a null QString, for which isEmpty() is true.
    default:
        return {};
    }
}

}  // namespace tweetle
