// Every narrow text of the launcher: INI section and key names, message-box
// texts and captions, the log message and the default addresses.
//
// Narrow strings are in the ANSI code page (CP936). The texts are written
// here in UTF-8 and converted once, on the first call of any accessor, with
// the platform's code-page functions; the results live until process exit.
// Any thread may call; the first call initialises under the runtime's
// static-initialisation guard.
#pragma once

#include <string>

namespace texts {

// INI section and keys, shared by update.hosts and update.files.
const std::string& sectionSettings();     // "设置"
const std::string& keyCount();            // "数量"
const std::string& keyServerFormat();     // "服务器_%d"
const std::string& keyFeedbackAddress();  // "反馈地址"
const std::string& keyFeedbackField();    // "反馈字段"
const std::string& keyReportAddress();    // "报表地址"
const std::string& keyRemoteBase();       // "远程地址"
const std::string& keyMirrorFormat();     // "远程地址_%d": further base addresses, from 1
const std::string& keySize();             // "大小"
const std::string& keyEntryFormat();      // "_%d"
const std::string& keyTip();              // "提示信息"
// The SHA-256 and the length of each entry in update.files.
const std::string& keyHashFormat();    // "哈希_%d"
const std::string& keyLengthFormat();  // "长度_%d"
const std::string& keyMapFormat();     // "块表_%d"
// Signed releases: the public keys in update.hosts; the version, the expiry
// and the signature line in update.files.
const std::string& keyPublicKeys();  // "签名公钥"
const std::string& keyVersion();     // "版本"
const std::string& keyExpires();     // "有效期至"
const std::string& keySignature();   // "签名"

// The tip line shown when update.files carries none.
const std::string& defaultTip();

// Message boxes of the update run.
const std::string& listFailedText();       // the update description could not be had
const std::string& failedCaption();        // "失败"
const std::string& updateFailedCaption();  // "更新失败"
const std::string& partialFailureText();   // the OK (retry) / Cancel (close) question

// Log message of a file that failed for good: status, error code,
// address, target path.
const std::string& downloadFailedLogFormat();
// The same for a file that was fetched and verified but could not replace
// its target (a directory in its place, a file in use): the line says so.
const std::string& replaceFailedLogFormat();
// Log message of a refused update description: the reason (one of the
// texts below) and the address it came from.
const std::string& listRefusedLogFormat();  // "更新列表被拒绝[%s] %s"
const std::string& reasonNoSignature();     // "没有签名": no signature line at the end
const std::string& reasonBadSignature();    // "签名无效": no configured key verifies it
const std::string& reasonMalformed();       // "格式错误": not usable as a whole (no valid
                                            // version or expiry, an unusable entry)
const std::string& reasonOlderVersion();    // "版本过旧": lower than one accepted before
const std::string& reasonExpired();         // "已过期": past its expiry
// Log message of a patch given up for a whole download: the reason (one of
// the texts below), the file's address and its target path.
const std::string& patchFallbackLogFormat();  // "补丁改为整体下载[%s] %s -> %s"
const std::string& patchMapUnusable();  // "块表无效": map missing, failing its hash, unreadable
const std::string& patchNothingInCommon();  // "没有相同部分": the old file shares no chunk
const std::string& patchRangeRefused();     // "范围请求不可用": a range answered wrongly
const std::string& patchRangeMismatch();    // "范围数据不符": fetched bytes not the map's
const std::string& patchResultMismatch();   // "合成文件不符": the result fails its hash

// Defaults of update.hosts. The report address carries one "%d".
const std::string& defaultUpdateAddress();
const std::string& defaultFeedbackAddress();
const std::string& defaultFeedbackField();
const std::string& defaultReportAddress();

}  // namespace texts
