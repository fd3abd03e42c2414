/*
 * Writes a plain-text account of the last installation from the shared time record, in two passes
 * over the package slots. The first pass numbers the packages whose status is 1 and adds up their
 * times. The second numbers the named packages whose status is 0. The sums go back into the
 * record, so the call changes the data it reports on.
 */
#include "install/install_report.h"

#include <string>

#include "install/base/installer.h"
#include "packages/version_inf.h"

namespace {

const char* const kRule = "############################################################## \n";

}  // namespace

int TIRO_Pkg_InstallTime(TIRO_Installer* installer, FILE* stream) {
    if (installer == nullptr || stream == nullptr) return 0;
    InstallerData& data = *TIRO_Installer::get_dataObj();
    InstallerData::InstallTimeRecord& record = data.time_record;
    const TIRO_Section_tag* section = data.get_lstObj_pointer()->current_section();
    // Without a current section the report is still written, with an empty section name.
    const std::string sectionName = section != nullptr ? section->Name : std::string();

    int installed = 0;
    for (int i = 0; i < TIRO_MAX_PACKAGES; ++i) {
        // Status 1 is listed here and status 0 in the second pass; a slot with another value
        // appears in neither list.
        if (record.status[i] != 1) continue;
        if (installed == 0) {
            fprintf(stream, "%s", kRule);
            fprintf(stream, "############# Details of the Packages Installed ##############\n");
            fprintf(stream, "%s\n", kRule);
            fprintf(stream, "The Packages are installed from the Section %s\n", sectionName.c_str());
            fprintf(stream, "Time Taken for Copying Packages [%d pkgs] to cache .........%.2lf sec \n",
                    record.pkgs_copied, record.copy_time);
            fprintf(stream, "\nTime Taken for Installation:\n");
        }
        ++installed;
        const std::string name = data.get_packagename(i);
        // With an installation time of 2.5 and a second time of 1.0, the record becomes 3.5, and
        // that is printed and added to the total. With a zero installation time, the second time
        // is left out and the line shows no time.
        if (record.install_time[i] != 0) {
            record.install_time[i] += record.second_time[i];
            fprintf(stream, "%d. %s .......%.2lf sec\n\n", installed, name.c_str(), record.install_time[i]);
        } else {
            fprintf(stream, "%d. %s \n\n", installed, name.c_str());
        }
        record.total_time += record.install_time[i];
    }
    if (installed > 0) {
        // The copy time joins the total once, after the packages, and not at all if none was
        // installed.
        record.total_time += record.copy_time;
        fprintf(stream, "Total time taken for Installation is %.2lf sec\n", record.total_time);
    }

    int notInstalled = 0;
    for (int i = 0; i < TIRO_MAX_PACKAGES; ++i) {
        const std::string name = data.get_packagename(i);
        // The loop covers all TIRO_MAX_PACKAGES slots, so the empty name is what marks a slot no
        // package uses.
        if (record.status[i] != 0 || name.empty()) continue;
        if (notInstalled == 0) {
            fprintf(stream, "\n%s", kRule);
            fprintf(stream, "############# Details of the Packages Not Installed ##############\n");
            fprintf(stream, "%s\n", kRule);
        }
        ++notInstalled;
        const TIRO_VersionINF* version = data.VersionINF[i];
        if (version != nullptr && version->AlreadyInstalled[i] != 0) {
            fprintf(stream, "%d. Package/Image %s is not installed(Same Version)\n", notInstalled, name.c_str());
        } else {
            fprintf(stream, "%d. Package/Image %s is not installed\n", notInstalled, name.c_str());
        }
    }
    if (!installer->m_bAll_pckgs_installed) {
        fprintf(stream, "\n!!!!!! Packages not activated as installation of some of the packages failed !!!!!!!\n");
    }
    return 0;
}
