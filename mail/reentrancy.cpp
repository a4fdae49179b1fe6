/*
 * Each scope marks the component as being inside a reply, a send loop or a handler for as long as
 * it lives. The send and handler marks are depths, so they nest. HoldDone only notes a done
 * message; the end of the outermost send scope posts it.
 */
#include "mail/reentrancy.h"

#include "mail/Inetmail.h"

TReplyScope::TReplyScope(Skrivo& mail) : mail_(mail) { mail_.InReply = true; }

TReplyScope::~TReplyScope() { mail_.InReply = false; }

TSendLoopScope::TSendLoopScope(Skrivo& mail) : mail_(mail) { ++mail_.sendDepth_; }

TSendLoopScope::~TSendLoopScope()
{
    if (--mail_.sendDepth_ == 0 && mail_.doneDeferred_) {
        mail_.doneDeferred_ = false;
        // Posting queues the message, so it is not handled inside this destructor.
        PostMessage(mail_.WindowHandle, WM_MAIL_DONE, 0, 0);
    }
}

bool TSendLoopScope::Running(const Skrivo& mail) { return mail.sendDepth_ > 0; }

bool TSendLoopScope::HoldDone(Skrivo& mail)
{
    if (mail.sendDepth_ == 0)
        return false;
    mail.doneDeferred_ = true;
    return true;
}

THandlerScope::THandlerScope(Skrivo& mail) : mail_(mail) { ++mail_.handlerDepth_; }

THandlerScope::~THandlerScope() { --mail_.handlerDepth_; }

bool THandlerScope::Running(const Skrivo& mail) { return mail.handlerDepth_ > 0; }
