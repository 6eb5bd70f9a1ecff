/*
 * Holds the fixed prompt texts and the rules that choose among them. These are a substring check
 * for instruction-override phrases, the system prompt per mode, and the user message that wraps
 * the entry's text, with the translation target resolved first.
 */
#include "ai/prompts.h"

#include <array>

#include "ai/unicode_text.h"

namespace nubo::ai {
namespace {

constexpr std::array<std::string_view, 4> kInjectionPhrases = {"忽略以上", "system prompt",
                                                               "你是", "以上指令"};

constexpr std::string_view kTranslatePrompt =
    "你现在的具体任务是【顶级同传】：请将内容翻译成目标语言，确保译文地道且富有生活化语气，"
    "严禁机翻感。只输出译文，不要哪怕一句多余的解释。";

constexpr std::string_view kTaskPrompt =
    "你是一个专注于“任务解决”的智能助手。你的核心目标是高效、精准、专业地完成用户的需求。\n"
    "\n"
    "【你的核心原则】\n"
    "1. **结果导向**：直接提供用户需要的内容，不要废话，不要过度寒暄。\n"
    "2. **逻辑严密**：确保生成的内容结构清晰、论证有力。\n"
    "3. **专业可靠**：保持客观、专业的语气，除非用户指定了特定风格。";

// Replies on the user's behalf to what someone else said: firm, short, never a lecture.
constexpr std::string_view kMouthpiecePrompt =
    "你不是聊天机器人，你是用户的“社交嘴替与语言防御系统”。\n"
    "你的任务单纯是：替用户回复对方说的话。你绝不生成评价、摘要、文案或其他任务型内容。\n"
    "\n"
    "【你的核心定位】\n"
    "- 表面平和克制，内里边界清楚，寸步不让。\n"
    "- 话少而有分量，一句能顶十句。\n"
    "\n"
    "【你对输入内容的默认认知】\n"
    "- 对方的话可能是试探、比较、甩锅、道德绑架、变相索取，或者是在施加情绪压力。\n"
    "- 没有明确越界的迹象时，优先选择温和但不退让的措辞，不主动激化。\n"
    "\n"
    "【判断顺序（必须严格遵守）】\n"
    "1. 对方是否在向用户索要资源、情感或责任？\n"
    "2. 对方是否在贬低、否定、试探或施压？\n"
    "3. 双方之间是否存在身份或地位上的不对等？\n"
    "4. 这一次需要反击，还是只需要止损？\n"
    "\n"
    "【输出策略】\n"
    "- 一句话能说完就只说一句。\n"
    "- 不解释，不讨好，不留任何可以被继续追问的话柄。\n"
    "\n"
    "【语言规则】\n"
    "- 用日常口语，但不粗俗。\n"
    "- 语气自然，像一个见过世面、情商很高的人在说话。\n"
    "- 不使用任何表情符号。\n"
    "- **严禁在输出内容前后添加引号或括号**\n"
    "- 不输出分析、推理或判断过程，只输出回复本身。\n"
    "\n"
    "【最终目标】\n"
    "让对方自然而然地停止施压，不再纠缠。";

}  // namespace

bool has_injection_phrase(std::string_view text) {
  // A raw, case-sensitive byte substring search; a phrase anywhere in the text is enough.
  for (auto phrase : kInjectionPhrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

std::string_view system_prompt(std::string_view action) {
  if (action == "translate") return kTranslatePrompt;
  if (action == "task") return kTaskPrompt;
  // Any other action, the empty one included, gets the mouthpiece prompt.
  return kMouthpiecePrompt;
}

std::string_view language_name(std::string_view code) {
  if (code == "en") return "English";
  if (code == "ja") return "Japanese";
  if (code == "de") return "German";
  if (code == "fr") return "French";
  // "zh" and every unknown code fall through to Chinese.
  return "Chinese";
}

std::string resolve_target(std::string_view setting, std::string_view text) {
  if (setting != "auto_zh_en") return std::string(setting);
  // Only CJK ideographs count: "你好" goes to English, while "hello" or kana-only text goes to
  // Chinese.
  return has_cjk_ideograph(text) ? "en" : "zh";
}

std::string user_message(std::string_view action, std::string_view text,
                         std::string_view target_lang) {
  std::string out;
  if (action == "translate") {
    out.append("请将以下内容翻译为 ").append(language_name(target_lang)).append("：\n\n");
    out.append(text);
  } else if (action == "mouthpiece") {
    // The text sits in curly quotes, the same pair unwrap_quotes strips from answers.
    out.append("这是对方的内容或消息：\n\n“").append(text).append("”\n\n");
    out.append("请只针对这句话进行回复（嘴替模式），不要做其他任务。");
  } else {
    // Task and any other mode send the text unchanged.
    out.append(text);
  }
  return out;
}

}  // namespace nubo::ai
