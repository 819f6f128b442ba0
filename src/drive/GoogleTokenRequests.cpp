// The directory's nodes read from the cloud database through the service session, with the
// messages of each failure.
#include <string>
#include <string_view>
#include <vector>

#include "account/uFirebaseAccountStore.h"
#include "account/uFirebaseServiceAuth.h"
#include "core/HttpClient.h"
#include "core/TextRules.h"
#include "drive/GoogleTokenDirectory.h"

namespace kelvo {

namespace {

constexpr char EmptyKeyReplacement[] = "kayit";
constexpr char EmptyAccountIdMessage[] = "Google Drive hesap kimligi bos.";
constexpr char AccountNotFoundMessage[] = "Google Drive hesabi bulunamadi.";
constexpr char AccountUnreadableMessage[] = "Google Drive hesabi okunamadi.";
constexpr char AccountReadErrorPrefix[] = "Google Drive hesabi okunurken hata: ";
constexpr char PoolUnreadableMessage[] = "Google Drive hesap havuzu okunamadi.";
constexpr char PoolReadErrorPrefix[] = "Google Drive hesap havuzu okunurken hata: ";
constexpr char LinksUnreadableMessage[] = "Musteri Google baglanti listesi okunamadi.";
constexpr char LinksReadErrorPrefix[] = "Musteri Google baglanti listesi okunurken hata: ";

// A list node read with Reader; nothing of a read that failed is left in Items.
template <typename TItem>
TOutcome FetchListNode(const char* Node, bool (*Reader)(std::string_view, std::vector<TItem>&),
                       const char* UnreadableMessage, const char* ErrorPrefix, std::vector<TItem>& Items) {
  // Cleared first, so that a reply's entries are never added to whatever the caller's list already
  // held.
  Items.clear();
  const auto Read = [&](std::string_view Reply) { return Reader(Reply, Items); };
  TOutcome Result = ReadServiceNode(Node, Read, UnreadableMessage, ErrorPrefix);
  // Cleared again on failure, so that a reader which filled Items partway cannot leave those
  // entries behind. Any other outcome keeps what the reader produced.
  if (Result.Kind == TOutcomeKind::Failed) Items.clear();
  return Result;
}

}  // namespace

TOutcome FetchGoogleAccountPool(TGoogleAccountPool& Pool) {
  // The entries come back sorted by display name, because ReadGoogleAccountPool sorts them after
  // reading the node.
  return FetchListNode(GoogleAccountsNodeName, ReadGoogleAccountPool, PoolUnreadableMessage, PoolReadErrorPrefix, Pool);
}

TOutcome FetchGoogleAccountLinks(TGoogleAccountLinks& Links) {
  return FetchListNode(GoogleAccountLinksNodeName, ReadGoogleAccountLinks, LinksUnreadableMessage, LinksReadErrorPrefix,
                       Links);
}

// Given "  " it returns "kayit". Given any text with non-space characters, it returns whatever
// SanitizeAccountNodeName makes of it.
std::string SanitizeDatabaseKey(const std::string& Text) {
  // The account node rule, whose only difference is the word for an empty key.
  if (Trim(Text).empty()) return EmptyKeyReplacement;
  return SanitizeAccountNodeName(Text);
}

bool ReadGoogleDriveAccount(const std::string& GoogleAccountID, TGoogleDriveAuthorizedAccount& Account,
                            TTokenData& TokenData, std::string& Message) {
  // All outputs are reset up front, so a false return never carries values from an earlier call.
  Account = {};
  TokenData = {};
  Message.clear();
  // A blank or whitespace-only id is refused here, before any request is made.
  if (Trim(GoogleAccountID).empty()) {
    Message = EmptyAccountIdMessage;
    return false;
  }
  // The key may still hold "%", "?", "@" or non-ASCII letters.
  const std::string Path = std::string(GoogleAccountsNodeName) + "/" + UrlEncode(SanitizeDatabaseKey(GoogleAccountID));
  const auto Read = [&](std::string_view Reply) {
    return ReadGoogleAccountEntry(Reply, GoogleAccountID, Account, TokenData);
  };
  TOutcome Outcome = ReadServiceNode(Path, Read, AccountUnreadableMessage, AccountReadErrorPrefix);
  // Done is the only outcome that returns true. Refused becomes the not-found message. Failed
  // passes on the service's own message and empties both the account and its tokens.
  switch (Outcome.Kind) {
    case TOutcomeKind::Done:
      return true;
    case TOutcomeKind::Refused:
      Message = AccountNotFoundMessage;
      break;
    case TOutcomeKind::Failed:
      Message = std::move(Outcome.Message);
      Account = {};
      TokenData = {};
      break;
  }
  return false;
}

}  // namespace kelvo
