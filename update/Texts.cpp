/*
 * Holds every narrow text of the launcher. The texts are written in UTF-8 and converted to the
 * ANSI code page, through UTF-16, by toAnsi. The conversion happens once, when the single Table is
 * built on the first call of any accessor. Each accessor returns a reference into that table, so
 * callers may keep the reference for the rest of the process. A text that fails to convert stays
 * empty; nothing else reports the failure.
 */
#include "update/Texts.h"

#include <vector>

#include "platform/win32.h"

namespace texts {

namespace {

// UTF-8 source text -> UTF-16 -> the ANSI code page, as the rest of the
// launcher sees narrow strings.
std::string toAnsi(const char* utf8) {
    // With a length of -1 the input is read up to its NUL, and the count includes the terminator.
    // "设置" gives 3: two UTF-16 units and the terminator.
    int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    // Invalid UTF-8 or any conversion error yields an empty string rather than a partial one.
    if (wideLength <= 0) return std::string();
    std::vector<WCHAR> wide(static_cast<std::size_t>(wideLength));
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), wideLength) <= 0)
        return std::string();
    // A first call only measures the ANSI length, terminator included, so the buffer below is
    // sized exactly.
    int ansiLength = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (ansiLength <= 0) return std::string();
    std::string ansi(static_cast<std::size_t>(ansiLength), '\0');
    // Characters the ANSI code page lacks are replaced by the system's default character; the
    // conversion does not fail for them.
    if (WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, ansi.data(), ansiLength, nullptr,
                            nullptr) <= 0)
        return std::string();
    // The terminator was counted by the measuring call and written into the buffer; it is cut off
    // so that size() counts only the text.
    ansi.resize(static_cast<std::size_t>(ansiLength) - 1);  // the terminator
    return ansi;
}

// The members are initialised in declaration order, each through its own toAnsi call, when the
// single instance is built.
struct Table {
    std::string sectionSettings = toAnsi("设置");
    std::string keyCount = toAnsi("数量");
    // The "%d" format markers are ASCII and come through the conversion unchanged, so the results
    // can be used as format strings.
    std::string keyServerFormat = toAnsi("服务器_%d");
    std::string keyFeedbackAddress = toAnsi("反馈地址");
    std::string keyFeedbackField = toAnsi("反馈字段");
    std::string keyReportAddress = toAnsi("报表地址");
    std::string keyRemoteBase = toAnsi("远程地址");
    std::string keyMirrorFormat = toAnsi("远程地址_%d");
    std::string keySize = toAnsi("大小");
    std::string keyEntryFormat = toAnsi("_%d");
    std::string keyTip = toAnsi("提示信息");
    std::string keyPublicKeys = toAnsi("签名公钥");
    std::string keyHashFormat = toAnsi("哈希_%d");
    std::string keyLengthFormat = toAnsi("长度_%d");
    std::string keyMapFormat = toAnsi("块表_%d");
    std::string keyVersion = toAnsi("版本");
    std::string keyExpires = toAnsi("有效期至");
    std::string keySignature = toAnsi("签名");
    std::string defaultTip = toAnsi("友情提示：某些杀毒软件可能会误报，请选择信任");
    std::string listFailedText =
        toAnsi("获取更新信息失败，请尝试重新运行大厅或联系在线客服以解决问题！");
    std::string failedCaption = toAnsi("失败");
    std::string updateFailedCaption = toAnsi("更新失败");
    // The "\r\n" pairs are the line breaks of the message box text.
    std::string partialFailureText = toAnsi(
        "部分文件更新失败。请尝试以下操作：\r\n\r\n①点击[确定]继续尝试更新\r\n②点击[取消]"
        "关闭游戏！");
    // The placeholders are filled in order: status, error code, address and target path.
    std::string downloadFailedLogFormat = toAnsi("下载文件失败[%d][%d] %s -> %s");
    std::string replaceFailedLogFormat = toAnsi("下载文件失败[%d][%d] %s -> %s 无法替换原文件");
    std::string listRefusedLogFormat = toAnsi("更新列表被拒绝[%s] %s");
    std::string patchFallbackLogFormat = toAnsi("补丁改为整体下载[%s] %s -> %s");
    std::string patchMapUnusable = toAnsi("块表无效");
    std::string patchNothingInCommon = toAnsi("没有相同部分");
    std::string patchRangeRefused = toAnsi("范围请求不可用");
    std::string patchRangeMismatch = toAnsi("范围数据不符");
    std::string patchResultMismatch = toAnsi("合成文件不符");
    std::string reasonNoSignature = toAnsi("没有签名");
    std::string reasonBadSignature = toAnsi("签名无效");
    std::string reasonMalformed = toAnsi("格式错误");
    std::string reasonOlderVersion = toAnsi("版本过旧");
    std::string reasonExpired = toAnsi("已过期");
    std::string defaultUpdateAddress =
        toAnsi("http://update.varohall.example/update/hall/update.asp");
    std::string defaultFeedbackAddress =
        toAnsi("http://update.varohall.example/update/hall/save_errlog.asp");
    std::string defaultFeedbackField = toAnsi("file");
    std::string defaultReportAddress =
        toAnsi("http://report.varohall.example/frmGameDownloadRecord.aspx?downCon=%d");
};

// A function-local static: the first call builds the table under the runtime's initialisation
// guard, and later calls return the same object.
const Table& table() {
    static const Table instance;
    return instance;
}

}  // namespace

// Whichever accessor runs first builds every text, not only its own.
const std::string& sectionSettings() { return table().sectionSettings; }
const std::string& keyCount() { return table().keyCount; }
const std::string& keyServerFormat() { return table().keyServerFormat; }
const std::string& keyFeedbackAddress() { return table().keyFeedbackAddress; }
const std::string& keyFeedbackField() { return table().keyFeedbackField; }
const std::string& keyReportAddress() { return table().keyReportAddress; }
const std::string& keyRemoteBase() { return table().keyRemoteBase; }
const std::string& keyMirrorFormat() { return table().keyMirrorFormat; }
const std::string& keySize() { return table().keySize; }
const std::string& keyEntryFormat() { return table().keyEntryFormat; }
const std::string& keyTip() { return table().keyTip; }
const std::string& keyPublicKeys() { return table().keyPublicKeys; }
const std::string& keyHashFormat() { return table().keyHashFormat; }
const std::string& keyLengthFormat() { return table().keyLengthFormat; }
const std::string& keyMapFormat() { return table().keyMapFormat; }
const std::string& keyVersion() { return table().keyVersion; }
const std::string& keyExpires() { return table().keyExpires; }
const std::string& keySignature() { return table().keySignature; }
const std::string& defaultTip() { return table().defaultTip; }
const std::string& listFailedText() { return table().listFailedText; }
const std::string& failedCaption() { return table().failedCaption; }
const std::string& updateFailedCaption() { return table().updateFailedCaption; }
const std::string& partialFailureText() { return table().partialFailureText; }
const std::string& downloadFailedLogFormat() { return table().downloadFailedLogFormat; }
const std::string& replaceFailedLogFormat() { return table().replaceFailedLogFormat; }
const std::string& listRefusedLogFormat() { return table().listRefusedLogFormat; }
const std::string& patchFallbackLogFormat() { return table().patchFallbackLogFormat; }
const std::string& patchMapUnusable() { return table().patchMapUnusable; }
const std::string& patchNothingInCommon() { return table().patchNothingInCommon; }
const std::string& patchRangeRefused() { return table().patchRangeRefused; }
const std::string& patchRangeMismatch() { return table().patchRangeMismatch; }
const std::string& patchResultMismatch() { return table().patchResultMismatch; }
const std::string& reasonNoSignature() { return table().reasonNoSignature; }
const std::string& reasonBadSignature() { return table().reasonBadSignature; }
const std::string& reasonMalformed() { return table().reasonMalformed; }
const std::string& reasonOlderVersion() { return table().reasonOlderVersion; }
const std::string& reasonExpired() { return table().reasonExpired; }
const std::string& defaultUpdateAddress() { return table().defaultUpdateAddress; }
const std::string& defaultFeedbackAddress() { return table().defaultFeedbackAddress; }
const std::string& defaultFeedbackField() { return table().defaultFeedbackField; }
const std::string& defaultReportAddress() { return table().defaultReportAddress; }

}  // namespace texts
