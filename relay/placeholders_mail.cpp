#include "relay/placeholders_mail.h"

namespace mail {

// placeholder: replaced by the mail classifier.
void queue_classify(const storage::Storage&, int64_t, std::string_view, std::optional<std::string_view>,
                    std::optional<std::string_view>, const std::vector<MailRow>&) {}

}  // namespace mail
