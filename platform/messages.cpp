// The message box dispatcher and the test recorder.
#include "platform/messages.h"

#include "platform/log.h"

#include <span>

namespace zn {

namespace {
// Holds the installed handler for the whole program; an empty std::function means none is
// installed, which ShowMessage tests before calling it.
MessageHandler &CurrentHandler()
{
    static MessageHandler handler;
    return handler;
}
} // namespace

MsgAnswer DefaultAnswer(MsgButtons buttons, MsgDefault defaultButton)
{
    static constexpr MsgAnswer kOk[] = {MsgAnswer::Ok};
    static constexpr MsgAnswer kOkCancel[] = {MsgAnswer::Ok, MsgAnswer::Cancel};
    static constexpr MsgAnswer kYesNo[] = {MsgAnswer::Yes, MsgAnswer::No};
    static constexpr MsgAnswer kYesNoCancel[] = {MsgAnswer::Yes, MsgAnswer::No, MsgAnswer::Cancel};
    // Starts on the Ok row, so a buttons value outside the switch still yields Ok.
    std::span<const MsgAnswer> row = kOk;
    switch (buttons) {
    case MsgButtons::Ok:
        break;
    case MsgButtons::OkCancel:
        row = kOkCancel;
        break;
    case MsgButtons::YesNo:
        row = kYesNo;
        break;
    case MsgButtons::YesNoCancel:
        row = kYesNoCancel;
        break;
    }
    // MsgDefault counts from the left, so YesNo with Third gives index 2 against a row of two and
    // falls back to Yes.
    const auto index = static_cast<size_t>(defaultButton);
    return index < row.size() ? row[index] : row.front(); // past the row's end: the first
}

MsgAnswer DefaultAnswer(const MessageRequest &request)
{
    return DefaultAnswer(request.buttons, request.defaultButton);
}

MsgAnswer ShowMessage(const std::string &text, MsgButtons buttons, MsgIcon icon, const std::string &caption,
                      MsgDefault defaultButton)
{
    MessageRequest request{text, caption, buttons, icon, defaultButton};
    if (auto &handler = CurrentHandler())
        return handler(request);
    // With no handler the text is only logged, and the caller gets the default button as if Enter
    // were pressed.
    Log(LogLevel::Error, "[message] " + text);
    return DefaultAnswer(buttons, defaultButton);
}

MessageHandler SetMessageHandler(MessageHandler handler)
{
    MessageHandler previous = std::move(CurrentHandler());
    CurrentHandler() = std::move(handler);
    return previous;
}

MessageRecorder::MessageRecorder()
{
    // The handler captures this, which is why copying is deleted; each recorder keeps the handler
    // it replaced, so nested recorders must end in reverse order to restore the chain.
    m_previous = SetMessageHandler([this](const MessageRequest &r) { return Handle(r); });
}

MessageRecorder::~MessageRecorder()
{
    SetMessageHandler(std::move(m_previous));
}

void MessageRecorder::Script(std::initializer_list<MsgAnswer> answers)
{
    for (MsgAnswer a : answers)
        m_script.push_back(a);
}

std::vector<std::string> MessageRecorder::Texts() const
{
    std::vector<std::string> texts;
    for (const auto &m : m_messages)
        texts.push_back(m.text);
    return texts;
}

bool MessageRecorder::Contains(const std::string &text) const
{
    for (const auto &m : m_messages)
        if (m.text == text)
            return true;
    return false;
}

MsgAnswer MessageRecorder::Handle(const MessageRequest &request)
{
    // Every request is recorded first, including those answered from the script; scripted answers
    // are used oldest first.
    m_messages.push_back(request);
    if (!m_script.empty()) {
        MsgAnswer a = m_script.front();
        m_script.pop_front();
        return a;
    }
    return DefaultAnswer(request);
}

} // namespace zn
