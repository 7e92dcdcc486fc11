// Message boxes for engines and dialogs alike.
// Engines never touch a GUI toolkit: they ask this layer, and whoever runs them (the program, a test,
// a fuzz target) decides how the question is shown and answered.
#pragma once

#include "platform/format.h" // zn::Format, for the many "%s"/"%d" messages of the engines

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zn {

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgAnswer { Ok, Cancel, Yes, No };
// Which button Enter presses: counted from the left, as the buttons stand (Ok, Cancel; Yes, No,
// Cancel). A question whose harmless answer is not the first names it.
enum class MsgDefault { First, Second, Third };

struct MessageRequest
{
    std::string text;
    std::string caption;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    MsgDefault defaultButton = MsgDefault::First;
};

using MessageHandler = std::function<MsgAnswer(const MessageRequest &)>;

// Shows a message and returns the user's answer. Without an installed handler the message goes to the
// log sink and the answer is the default button.
MsgAnswer ShowMessage(const std::string &text, MsgButtons buttons = MsgButtons::Ok,
                      MsgIcon icon = MsgIcon::None, const std::string &caption = "Zantho",
                      MsgDefault defaultButton = MsgDefault::First);

// The answer Enter gives to a request: its default button.
MsgAnswer DefaultAnswer(const MessageRequest &request);
MsgAnswer DefaultAnswer(MsgButtons buttons, MsgDefault defaultButton);

// Installs a handler and returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

// Records every message and answers from a script (tests). Installs itself for its lifetime.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    // Answers given in order; when the script runs out, the default button is the answer (Enter).
    void Script(std::initializer_list<MsgAnswer> answers);
    void Answer(MsgAnswer answer) { m_script.push_back(answer); }

    const std::vector<MessageRequest> &Messages() const { return m_messages; }
    std::vector<std::string> Texts() const;
    bool Contains(const std::string &text) const;
    size_t Count() const { return m_messages.size(); }
    void Clear() { m_messages.clear(); }

private:
    MsgAnswer Handle(const MessageRequest &request);

    std::vector<MessageRequest> m_messages;
    std::deque<MsgAnswer> m_script;
    MessageHandler m_previous;
};

} // namespace zn
