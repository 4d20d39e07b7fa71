#pragma once
// ICU keeps the zone and locale it found first for the whole process: a
// test that changes TZ hands ICU the new zone (and fixes English) itself.
#include <time.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace orvo::tools::os::test {

inline void use_zone_of_tz() {
    tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
}

}  // namespace orvo::tools::os::test
