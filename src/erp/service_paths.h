#pragma once

// The paths of the ERP's SOAP services below its base URL: one place, for the
// calls that post to each.

#include <string_view>

namespace erp {

// The supply-chain facade: importBill and queryScmBillData.
inline constexpr std::string_view kBillPath = "/ormrpc/services/WSSCMWebServiceFacade?wsdl";
// The master-data facade: synMaterial and queryMaterialData.
inline constexpr std::string_view kMaterialPath = "/ormrpc/services/WSSynMasterDataFacade?wsdl";

}  // namespace erp
