/*
 * Checks that every text accessor yields CP936 bytes standing for exactly its intended characters.
 * The first test pairs each accessor with its expected UTF-16 string, decodes the bytes with
 * wide() and compares them, and also rejects empty texts and texts with an embedded zero byte. The
 * second test pins a few accessors to fixed byte strings, so a text kept in another encoding fails
 * even where decoding alone might let it through.
 */
#include <gtest/gtest.h>

#include "support/Cp936.h"
#include "update/Texts.h"

namespace {

using cp936test::wide;

// The name only labels failures. The accessor returns a reference to the stored text, so the test
// checks the same bytes that callers get.
struct TextCase {
    const char* name;
    const std::string& (*accessor)();
    std::u16string expected;
};

// Each text must come out as CP936 that decodes back to exactly the intended
// characters: a lost or doubled conversion shows up as mojibake here.
TEST(Texts, EveryTextIsItsCharactersInTheAnsiCodePage) {
    const TextCase cases[] = {
        {"sectionSettings", texts::sectionSettings, u"设置"},
        {"keyCount", texts::keyCount, u"数量"},
        {"keyServerFormat", texts::keyServerFormat, u"服务器_%d"},
        {"keyFeedbackAddress", texts::keyFeedbackAddress, u"反馈地址"},
        {"keyFeedbackField", texts::keyFeedbackField, u"反馈字段"},
        {"keyReportAddress", texts::keyReportAddress, u"报表地址"},
        {"keyRemoteBase", texts::keyRemoteBase, u"远程地址"},
        {"keySize", texts::keySize, u"大小"},
        {"keyEntryFormat", texts::keyEntryFormat, u"_%d"},
        {"keyTip", texts::keyTip, u"提示信息"},
        {"defaultTip", texts::defaultTip, u"友情提示：某些杀毒软件可能会误报，请选择信任"},
        {"listFailedText", texts::listFailedText,
         u"获取更新信息失败，请尝试重新运行大厅或联系在线客服以解决问题！"},
        {"failedCaption", texts::failedCaption, u"失败"},
        {"updateFailedCaption", texts::updateFailedCaption, u"更新失败"},
        {"partialFailureText", texts::partialFailureText,
         u"部分文件更新失败。请尝试以下操作：\r\n\r\n①点击[确定]继续尝试更新\r\n②点击[取消]"
         u"关闭游戏！"},
        {"downloadFailedLogFormat", texts::downloadFailedLogFormat,
         u"下载文件失败[%d][%d] %s -> %s"},
        {"defaultUpdateAddress", texts::defaultUpdateAddress,
         u"http://update.varohall.example/update/hall/update.asp"},
        {"defaultFeedbackAddress", texts::defaultFeedbackAddress,
         u"http://update.varohall.example/update/hall/save_errlog.asp"},
        {"defaultFeedbackField", texts::defaultFeedbackField, u"file"},
        {"defaultReportAddress", texts::defaultReportAddress,
         u"http://report.varohall.example/frmGameDownloadRecord.aspx?downCon=%d"},
    };
    for (const TextCase& c : cases) {
        // Every failure raised in this iteration is tagged with the accessor's name, since the
        // loop itself gives no hint of which entry failed.
        SCOPED_TRACE(c.name);
        const std::string& bytes = c.accessor();
        EXPECT_FALSE(bytes.empty());
        // An embedded zero byte would leave the std::string looking whole but would cut the text
        // short once it is passed on through c_str(), as the log format is.
        EXPECT_EQ(bytes.find('\0'), std::string::npos);
        EXPECT_EQ(wide(bytes), c.expected);
    }
}

// Known CP936 byte sequences, so that a text left in UTF-8 cannot pass.
TEST(Texts, KeysAreCp936Bytes) {
    struct Case {
        const std::string& (*accessor)();
        std::string bytes;
    } cases[] = {
        {texts::sectionSettings, "\xC9\xE8\xD6\xC3"},
        {texts::keyCount, "\xCA\xFD\xC1\xBF"},
        {texts::keyTip, "\xCC\xE1\xCA\xBE\xD0\xC5\xCF\xA2"},
        {texts::failedCaption, "\xCA\xA7\xB0\xDC"},
    };
    // Exact equality here, so any other encoding of the same characters fails.
    for (const Case& c : cases) EXPECT_EQ(c.accessor(), c.bytes);
    // Only this one character's bytes are pinned, so find is used rather than comparing the whole
    // text.
    EXPECT_NE(texts::partialFailureText().find("\xA2\xD9"), std::string::npos);  // ①
}

}  // namespace
