// Wire records from arbitrary bytes: decoding either gives a record or throws MornexError,
// and decode → encode → decode → encode gives the same JSON twice.

#include "fuzz/FuzzSupport.h"
#include "records/FeedDirectoryRecords.h"
#include "records/LeafRecords.h"
#include "records/ResponseRecords.h"
#include "records/TUDTOArticle.h"
#include "records/TUDTOChangeSet.h"

namespace {

using namespace mornex;

template <class T>
void roundTrip(const nlohmann::json& j, DateStrategy dates) {
    std::string first;
    try {
        first = T::fromJSON(j, dates).toJSON(dates).dump();
    } catch (const MornexError&) {
        return;
    }
    std::string second;
    try {
        second = T::fromJSON(nlohmann::json::parse(first), dates).toJSON(dates).dump();
    } catch (const MornexError& e) {
        fuzz::mismatch(T::recordName, first, std::string("decoding its own encoding failed: ") + e.what());
    }
    if (first != second)
        fuzz::mismatch(T::recordName, first, second);
}

template <class... T>
void roundTripAll(const nlohmann::json& j, DateStrategy dates) {
    (roundTrip<T>(j, dates), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    nlohmann::json j;
    try {
        j = coding::parseBytes(fuzz::text(data, size), "fuzz input");
    } catch (const MornexError&) {
        return 0;
    }
    // Fractional dates do not survive the millisecond and reference-date strategies bit for bit.
    for (const auto dates : {DateStrategy::iso8601, DateStrategy::secondsSince1970}) {
        roundTripAll<TUDTOChangeSet, TUDTOs::ChangeSet, TUDTOFeedsSet, TUDTOFeed, TUDTOCustomFeed, TUDTOArticle,
                     TUDTOArticleContent, ContentRange, ArticleLeaf, EnclosureLeaf, MarkReadItem, SyncChange,
                     FeedInfoResponse, RecommendationsResponse, FeedRecommendation, RelatedTopic>(j, dates);
    }
    return 0;
}
