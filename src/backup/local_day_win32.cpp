/*
 * Gives the Windows build today's date, built from the year, month and day fields of the system's
 * local time.
 */
#include <windows.h>

#include "backup/backup_folder.h"

namespace velkor::backup {

std::chrono::year_month_day local_today() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return std::chrono::year_month_day{std::chrono::year(local.wYear),
                                       std::chrono::month(local.wMonth),
                                       std::chrono::day(local.wDay)};
}

}  // namespace velkor::backup
